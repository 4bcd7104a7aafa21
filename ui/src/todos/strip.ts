// The to-dos strip's pure rules: which to-dos get a reply prepared, the buttons' texts and
// states, the triage split with its FYI header, and when a triage run is due.
import type { Clock } from '../shared/clock';

// At most this many replies are prepared per run.
export const PREPARE_BATCH = 6;

// Machine senders nobody answers, tested on "{address} {name}". Each branch is a fixed word
// with optional single separators, so the test is linear in the text's length. "via" (a list
// or a service sending for someone) must start a word: Olivia and Silvia are people.
const NO_REPLY_SENDER =
  /no-?reply|do-?not-?reply|not[_.-]?monitored|mailer-?daemon|notification|newsletter|mailchimp|sendgrid|updates?@|automated|bounce|postmaster|(?:^|\s)via /i;

export function isNoReplySender(address: string, name: string): boolean {
  return NO_REPLY_SENDER.test(`${address} ${name}`);
}

// Row kinds (the lists' category chips) that never need a written reply.
const NO_REPLY_KINDS = new Set(['Receipt', 'Billing', 'Summary', 'Invite']);

export interface PrepareRow {
  key: string;
  address: string;
  name: string;
  // The label of the row's category chip, if any.
  kind: string | null;
}

// The rows a run may prepare, in list order: no prepared reply yet, a person's address,
// not a receipt, bill, summary or invitation.
export function prepareCandidates<T extends PrepareRow>(rows: readonly T[], hasDraft: (key: string) => boolean): T[] {
  return rows.filter(
    (r) => !hasDraft(r.key) && !isNoReplySender(r.address, r.name) && !(r.kind !== null && NO_REPLY_KINDS.has(r.kind)),
  );
}

export interface ButtonState {
  text: string;
  title: string;
  disabled: boolean;
}

export function prepareButton(
  candidates: number,
  preparing: boolean,
  progress: readonly [number, number] | null,
  agentName: string,
): ButtonState {
  const k = Math.min(candidates, PREPARE_BATCH);
  const text = preparing
    ? progress
      ? `Preparing ${progress[0]}/${progress[1]}…`
      : 'Preparing…'
    : k > 0
      ? `✦ Prepare replies (${k})`
      : '✦ Prepare replies';
  return {
    text,
    title: `Let ${agentName} prepare replies to your action to-dos so a draft is waiting when you open them. You review, edit and send every one — nothing is ever sent automatically.`,
    disabled: preparing || k === 0,
  };
}

export function triageButton(on: boolean, agentName: string): ButtonState & { pressed: boolean } {
  return {
    text: on ? 'Auto-triage on' : '✦ Auto-triage',
    title: `Let ${agentName} sort your to-dos — what needs action first, FYI (receipts, newsletters, senders you usually skip) collapsed below. Learns from what you skip and reply to. Nothing is hidden or sent.`,
    disabled: false,
    pressed: on,
  };
}

export const preparedToast = (agentName: string, n: number) =>
  `${agentName} prepared ${n} ${n === 1 ? 'reply' : 'replies'} — open a to-do to review.`;

export const NOTHING_TO_PREPARE = 'Every to-do already has a prepared reply.';

// Triage: a message without a label counts as one to act on.
export function triageSplit<T>(rows: readonly T[], label: (row: T) => string | undefined): { action: T[]; fyi: T[] } {
  const action: T[] = [];
  const fyi: T[] = [];
  for (const r of rows) (label(r) === 'fyi' ? fyi : action).push(r);
  return { action, fyi };
}

// The rows as the list draws them: actions first, the FYI group after them when it is open.
export function triageOrder<T>(rows: readonly T[], isFyi: (row: T) => boolean, open: boolean): T[] {
  const { action, fyi } = triageSplit(rows, (r) => (isFyi(r) ? 'fyi' : undefined));
  return open ? [...action, ...fyi] : action;
}

export function fyiHeader(n: number, open: boolean, agentName: string): { text: string; chevron: string; title: string } {
  return {
    text: `✦ ${n} FYI you can skip`,
    chevron: open ? '▾' : '▸',
    title: `${agentName} thinks these are FYI — receipts, newsletters and senders you usually skip. Click to ${open ? 'hide' : 'show'}.`,
  };
}

export const nothingNeedsAction = (n: number) => `Nothing needs action — ${n} FYI below.`;

export interface TriageWatch {
  shown: boolean;
  on: boolean;
  inboxRows: number;
}

// A run is due when the view opens or triage is switched on while it is shown, and when the
// number of inbox rows changes while both hold.
export function triageDue(before: TriageWatch | null, now: TriageWatch): boolean {
  if (!now.shown || !now.on) return false;
  if (!before || !before.shown || !before.on) return true;
  return before.inboxRows !== now.inboxRows;
}

export const TRIAGE_DELAY_MS = 200;

// One pending run at a time: a newer schedule replaces the one waiting.
export function createDebounce(clock: Clock, ms: number, run: () => void) {
  let pending: unknown = null;
  return {
    schedule() {
      if (pending !== null) clock.clearTimeout(pending);
      pending = clock.setTimeout(() => {
        pending = null;
        run();
      }, ms);
    },
    cancel() {
      if (pending !== null) clock.clearTimeout(pending);
      pending = null;
    },
  };
}
