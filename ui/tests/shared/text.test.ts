// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { signInMissing } from '../../src/shared/text';

describe('a sign-in form says what it lacks', () => {
  it.each([
    ['', '', 'Enter your email and password.'],
    ['  ', 'pw', 'Enter your email.'],
    ['ann@example.com', '', 'Enter your password.'],
    ['ann@example.com', ' ', null],
  ])('%j %j', (email, password, want) => expect(signInMissing(email, password)).toBe(want));
});
