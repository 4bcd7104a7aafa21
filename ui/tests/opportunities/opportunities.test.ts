// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { businessBlock, parseOpportunities, scanFailure } from '../../src/opportunities/opportunities';

describe('the scan’s answer', () => {
  it.each([
    ['```json\n[{"id": 7, "email": "a@b.example", "why": "buyer", "action": "call", "priority": "HIGH"}]\n```', [{ msgId: 7, email: 'a@b.example', priority: 'high' }]],
    ['[{"email": "c@d.example"}, {"name": "no address or id"}, {"id": 3}]', [{ msgId: null, email: 'c@d.example', priority: 'medium' }, { msgId: 3, email: '' }]],
    ['Sure! Here are the best leads: Anna and Jo.', []],
    ['{"id": 1}', []],
  ])('%s', (text, expected) => {
    const got = parseOpportunities(text);
    expect(got).toHaveLength(expected.length);
    expected.forEach((e, i) => expect(got[i]).toMatchObject(e));
  });

  it.each([
    ['OpenAI answered 401 Unauthorized', null],
    ['missing API key', null],
    ['timed out', "Couldn't scan for opportunities. timed out"],
  ])('failure %s', (error, text) => expect(scanFailure(error)).toBe(text));

  it('says when the business is unknown', () => {
    expect(businessBlock('Maria', ' ')).toMatch(/^You have NOT been told what Maria sells/);
    expect(businessBlock('Maria', 'oil')).toContain('"""\noil\n"""\n');
  });
});
