// The automation screen's rule lines and outbox count.
import type { OutboxDto, RuleRecordArg } from '../shared/contract';

export const FIELD_LABELS: Record<string, string> = {
  from: 'Sender',
  subject: 'Subject',
  to: 'Recipient',
  any: 'Anything',
};
export const OP_LABELS: Record<string, string> = {
  contains: 'contains',
  is: 'is exactly',
  starts: 'starts with',
  ends: 'ends with',
};
export const ACTION_LABELS: Record<string, string> = {
  fyi: 'Mark as FYI',
  unread: 'Keep as a to-do',
  read: 'Mark read',
  star: 'Star / flag',
  spam: 'Move to spam',
  trash: 'Move to trash',
};

// A rule as listed and as saved: the page saves the record it was given.
export type RuleDto = RuleRecordArg;

export const newRule = (): RuleDto => ({
  id: null,
  name: '',
  enabled: true,
  match_field: 'from',
  match_op: 'contains',
  match_value: '',
  action: 'read',
});

export function ruleLine(r: RuleDto): string {
  const f = FIELD_LABELS[r.match_field] ?? r.match_field;
  const o = OP_LABELS[r.match_op] ?? r.match_op;
  const a = ACTION_LABELS[r.action] ?? r.action;
  return `${f} ${o} “${r.match_value}” → ${a}`;
}

export type { OutboxDto };

export const outboxCount = (rows: OutboxDto[]) => rows.filter((r) => r.status !== 'sending').length;
