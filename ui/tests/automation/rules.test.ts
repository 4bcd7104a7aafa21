// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { newRule, outboxCount, ruleLine, type OutboxDto } from '../../src/automation/rules';

describe('automation texts', () => {
  it.each([
    [{ match_field: 'from', match_op: 'contains', match_value: 'news', action: 'read' }, 'Sender contains “news” → Mark read'],
    [{ match_field: 'any', match_op: 'ends', match_value: '.de', action: 'fyi' }, 'Anything ends with “.de” → Mark as FYI'],
    [{ match_field: 'cc', match_op: 'regex', match_value: 'x', action: 'archive' }, 'cc regex “x” → archive'],
  ])('%j', (over, line) => expect(ruleLine({ ...newRule(), ...over })).toBe(line));

  it('a new rule marks read by default', () => expect(newRule().action).toBe('read'));

  it('counts the outbox without rows being sent', () => {
    const row = (status: string): OutboxDto => ({
      id: 1,
      account_id: 1,
      to_addrs: '',
      subject: '',
      send_at: 0,
      status,
      error: null,
      attach_count: 0,
    });
    expect(outboxCount([row('pending'), row('sending'), row('failed')])).toBe(2);
  });
});
