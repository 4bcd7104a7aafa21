// @vitest-environment node
import { expect, it } from 'vitest';
import { accountColor } from '../../src/shared/accountcolor';

it('gives a seventh account the first colour again', () => {
  expect(accountColor(0)).toBe('var(--c-personal)');
  expect(accountColor(5)).toBe('var(--c-univ)');
  expect(accountColor(6)).toBe(accountColor(0));
  expect(accountColor(-1)).toBe(accountColor(0));
});
