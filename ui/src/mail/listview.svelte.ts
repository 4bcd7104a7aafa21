// Which rows the list shows, and the list's own switches.
import { mail, messages } from './mail.svelte';
import { conversationKey, conversationMembers, msgKey, threadRows, toListRow, type ListRow, type MessageDto } from './lists';
import { applySearch, filterActive, searchState } from '../search';
import { TODO_LIMIT } from './todoset';

export const listUi = $state({
  threading: false,
  split: false,
  collapsed: [] as string[],
  density: 'comfortable' as 'comfortable' | 'compact' | 'dense',
  contextMenu: null as { x: number; y: number; id: number } | null,
});

export function densityOf(v: string | null): 'comfortable' | 'compact' | 'dense' {
  return v === 'compact' || v === 'dense' ? v : 'comfortable';
}

export const ROW_HEIGHT = { comfortable: 76, compact: 46, dense: 30 } as const;
export const GROUP_HEIGHT = 32;

// The ids a view shows before threading: the search results or the view's own, filtered.
export function shownIds(view: string): number[] {
  return applySearch(viewIds(view));
}

function viewIds(view: string): number[] {
  if (view === 'sent') return mail.sent;
  if (view === 'spam') return mail.spam;
  if (mail.folder) return mail.folder.rows;
  const f = mail.accountFilter;
  const byAccount = (id: number) => f === null || messages.get(id)?.account_id === f;
  if (view === 'todos') {
    return mail.todos.filter((id) => {
      const m = messages.get(id);
      return !!m && !m.seen && byAccount(id) && !mail.hidden.includes(msgKey(m));
    });
  }
  return mail.inbox.filter(byAccount);
}

// The messages a bulk action on the chosen rows acts on: with conversations grouped, a row
// stands for its whole conversation as the list holds it, as it shows it.
export function bulkIds(view: string, chosen: number[] = mail.multi): number[] {
  if (!listUi.threading) return [...chosen];
  const rows: { id: number; subject: string }[] = [];
  for (const id of shownIds(view)) {
    const m = messages.get(id);
    if (m) rows.push({ id, subject: m.subject || '(no subject)' });
  }
  return conversationMembers(rows, chosen);
}

// The To-dos badge: the unread to-dos not hidden, whatever the list shows (a search, a
// folder, conversations); none while only the first page is held.
export function todoCount(): number {
  if (!mail.todosWhole) return 0;
  let n = 0;
  for (const id of mail.todos) {
    const m = messages.get(id);
    if (m && !m.seen && !mail.hidden.includes(msgKey(m))) n += 1;
  }
  return n;
}

// The badge's count is a floor: the whole read stopped at its limit.
export function todoCountIsFloor(): boolean {
  return mail.todosWhole && mail.todos.length >= TODO_LIMIT;
}

// Rows already built, by message record: a list of thousands is shown again on every change
// to any one of them. A record is replaced whenever it changes, so a kept row stays right
// while its record, the accounts' order and the minute (its date label) are the same.
export type RowMemo = WeakMap<MessageDto, { key: string; row: ListRow }>;

export function shownRows(view: string, now: Date = new Date(), memo?: RowMemo): ListRow[] {
  const accountIds = mail.accounts.map((a) => a.id);
  const key = `${accountIds.join(',')}|${Math.floor(now.getTime() / 60_000)}`;
  const rows: ListRow[] = [];
  for (const id of shownIds(view)) {
    const m = messages.get(id);
    if (!m) continue;
    const kept = memo?.get(m);
    if (kept && kept.key === key) {
      rows.push(kept.row);
      continue;
    }
    const row = toListRow(m, accountIds, now);
    memo?.set(m, { key, row });
    rows.push(row);
  }
  return listUi.threading ? threadRows(rows) : rows;
}

// A row's place in `rows` (as the list draws them): its own row or, with conversations
// grouped, its conversation's; -1 when the list does not show it.
export function placeIn(rows: readonly Pick<ListRow, 'id' | 'subject'>[], id: number): number {
  const i = rows.findIndex((r) => r.id === id);
  if (i >= 0 || !listUi.threading) return i;
  const m = messages.get(id);
  const key = m ? conversationKey(m.subject || '(no subject)') : '';
  return key === '' ? -1 : rows.findIndex((r) => conversationKey(r.subject) === key);
}

// Where the pane's message stood the last time the list showed it: a message the list no
// longer shows (read elsewhere, pushed past the list's limit) is stepped from there.
let stood: { id: number; ids: readonly number[] } | null = null;
export function notePlace(rows: readonly Pick<ListRow, 'id' | 'subject'>[], shown: number | null): void {
  if (shown !== null && placeIn(rows, shown) >= 0) stood = { id: shown, ids: rows.map((r) => r.id) };
}

// The row `dir` steps from `id` in `rows`, passing over `skip`; from where `id` last stood when
// the list no longer shows it. Null when there is none that way.
export function neighbour(
  rows: readonly Pick<ListRow, 'id' | 'subject'>[],
  id: number,
  dir: 1 | -1,
  skip: ReadonlySet<number> = new Set(),
): number | null {
  const here = placeIn(rows, id);
  if (here >= 0) {
    for (let i = here + dir; i >= 0 && i < rows.length; i += dir) if (!skip.has(rows[i]!.id)) return rows[i]!.id;
    return null;
  }
  if (stood?.id !== id) return null;
  const shownNow = new Set(rows.map((r) => r.id));
  const at = stood.ids.indexOf(id);
  for (let i = at + dir; i >= 0 && i < stood.ids.length; i += dir) {
    const other = stood.ids[i]!;
    if (shownNow.has(other) && !skip.has(other)) return other;
  }
  return null;
}

// j / k: the next or previous row, clamped at the ends. A message the list no longer shows is
// stepped from where it stood; the first row when that is not known.
export function stepSelection(rows: ListRow[], selected: number | null, dir: 1 | -1): number | null {
  if (rows.length === 0) return null;
  if (selected === null) return rows[0]!.id;
  const known = placeIn(rows, selected) >= 0 || stood?.id === selected;
  return neighbour(rows, selected, dir) ?? (known ? selected : rows[0]!.id);
}

// The message the reading pane shows over `rows` (as the list draws them): the one the user
// opened while the store holds it, whichever list it left (only the user moves the pane on);
// none when the store let it go (the pane says so); the first row when none is open. The
// pane, the keys and the command bar's "this" all take it from here.
export function shownMessage(rows: readonly Pick<ListRow, 'id' | 'subject'>[], selected: number | null): number | null {
  if (selected !== null) {
    if (placeIn(rows, selected) >= 0) return selected;
    if (selected === mail.gone) return null;
    if (messages.get(selected)) return selected;
  }
  return rows[0]?.id ?? null;
}

// Whether the pane, showing `shown`, stands on a message the store let go of.
export function shownLeft(shown: number | null): boolean {
  return shown === null && mail.selected !== null && mail.selected === mail.gone;
}

// What the reading pane says over an empty list: it names the list shown.
export function emptyPaneText(view: string): { title: string; line: string } {
  const synced = 'Nothing synced here yet — new mail will appear automatically.';
  if (searchState.results !== null || filterActive(searchState.filters)) {
    return { title: 'No matches', line: 'Nothing here matches what you searched for.' };
  }
  if (view === 'sent') return { title: 'Sent is empty', line: synced };
  if (view === 'spam') return { title: 'Spam is empty', line: synced };
  if (mail.folder) return { title: `${mail.folder.label} is empty`, line: synced };
  if (view === 'todos') return { title: 'No to-dos', line: "You're all caught up." };
  return { title: 'Inbox is empty', line: synced };
}
