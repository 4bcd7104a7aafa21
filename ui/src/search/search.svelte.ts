// The mail screen's search: the local search as the user types, the deep search on every
// mail server, and the filter bar that narrows whichever list is shown.
import { putBack } from '../shared/putback';
import * as ipc from '../shared/ipc';
import { realClock, type Clock } from '../shared/clock';
import type { MessageDto } from '../shared/mailrecords';

// What the search reads of the mail screen's state. The mail feature, which shows the search,
// hands it in (useSearchSource), so the search never reaches back into it.
export interface SearchSource {
  message(id: number): MessageDto | undefined;
  // Merges a found message into the mail screen's cache.
  keep(m: MessageDto): void;
  // Demo mode's messages, searched outside the desktop program.
  sample(): readonly Pick<MessageDto, 'id' | 'name' | 'subject'>[];
  accounts(): readonly { id: number; name: string }[];
}

let source: SearchSource = { message: () => undefined, keep: () => {}, sample: () => [], accounts: () => [] };

export function useSearchSource(s: SearchSource): void {
  source = s;
}

// The filter bar's inboxes.
export const searchAccounts = () => source.accounts();

export type When = '' | '24h' | '7d' | '30d' | 'o30' | 'o90';

export interface Filters {
  unread: boolean;
  attach: boolean;
  star: boolean;
  needsReply: boolean;
  when: When;
  account: number | null;
  person: string;
}

export const emptyFilters = (): Filters => ({
  unread: false,
  attach: false,
  star: false,
  needsReply: false,
  when: '',
  account: null,
  person: '',
});

export const searchState = $state({
  open: false,
  query: '',
  // null: no search run (or a blank query) — the view's own list shows.
  results: null as number[] | null,
  // The query the results answer: a new one is the user's own move, a read again is not.
  resultsFor: '',
  deep: false,
  status: '',
  filters: emptyFilters(),
});

export function filterActive(f: Filters): boolean {
  return f.unread || f.attach || f.star || f.needsReply || f.when !== '' || f.account !== null || f.person.trim() !== '';
}

const DAY = 86_400;
const WITHIN: Record<Exclude<When, ''>, (age: number) => boolean> = {
  '24h': (a) => a <= DAY,
  '7d': (a) => a <= 7 * DAY,
  '30d': (a) => a <= 30 * DAY,
  o30: (a) => a > 30 * DAY,
  o90: (a) => a > 90 * DAY,
};

// Whether a message passes every active filter; `nowSec` in Unix seconds.
export function passesFilters(m: MessageDto, f: Filters, nowSec: number): boolean {
  if (f.unread && m.seen) return false;
  if (f.star && !m.flagged) return false;
  if (f.needsReply && m.answered) return false;
  if (f.attach && !m.has_attach) return false;
  if (f.account !== null && m.account_id !== f.account) return false;
  if (f.when !== '' && !WITHIN[f.when](nowSec - (m.date_ts ?? 0))) return false;
  const person = f.person.trim().toLowerCase();
  if (person && !`${m.name ?? ''} ${m.from_addr ?? ''} ${m.to_addrs ?? ''}`.toLowerCase().includes(person)) {
    return false;
  }
  return true;
}

// The search results when there are any, else the view's ids; then the filters.
export function applySearch(viewIds: number[], nowSec = Math.floor(Date.now() / 1000)): number[] {
  const ids = searchState.results ?? viewIds;
  const f = searchState.filters;
  if (!filterActive(f)) return ids;
  return ids.filter((id) => {
    const m = source.message(id);
    return !!m && passesFilters(m, f, nowSec);
  });
}

// The folder's name as the deep search's progress shows it. Inbox, Sent and Spam are the
// folders the back end keys so (the one rule of the account's roles); a folder whose name
// merely holds one of those words keeps its name.
const ROLE_BY_KEY: Record<string, string> = { INBOX: 'Inbox', SENT: 'Sent', SPAM: 'Spam' };

export function searchFolderName(name: string, key?: string | null): string {
  const role = key ? ROLE_BY_KEY[key] : undefined;
  if (role) return role;
  const n = name.toLowerCase();
  if (n === 'inbox') return 'Inbox';
  if (n.includes('archiv')) return 'Archive';
  if (n.includes('all mail')) return 'All mail';
  return name.replace(/^\[Gmail\]\//i, '').replace(/^INBOX[./]/i, '');
}

// The closing line of a deep search: it counts the rows the search lists, the servers' hits
// among them.
export function doneText(listed: number): string {
  if (listed === 0) return 'No matches found across your mailboxes.';
  return `Found ${listed.toLocaleString()} ${listed === 1 ? 'match' : 'matches'} across all mailboxes.`;
}

// A running deep search's progress; its end is said by doneText beside the final list.
export function progressText(p: Record<string, unknown>): string {
  const total = Number(p.total ?? 0) || 0;
  const key = typeof p.key === 'string' ? p.key : null;
  const where = [String(p.account ?? ''), p.folder ? searchFolderName(String(p.folder), key) : '']
    .filter((s) => s !== '')
    .join(' · ');
  return `Searching ${where}… ${total} found so far`;
}

export const DEEP_START = 'Starting deep search across all your mailboxes…';
export const DEEP_FAILED = 'Deep search hit an error — some mailboxes may not have been reached.';

const clock: Clock = realClock;
let debounce: unknown = null;
// The stored rows of the last deep search's hits, listed with the store's matches while the
// query is the one searched: their text may not be stored here.
let hits: { query: string; ids: Set<number> } = { query: '', ids: new Set() };
const listedNow = () => searchState.results?.length ?? 0;
// Only the latest search's answer is shown: an earlier one may come back after it.
let asked = 0;
const hitIdsFor = (q: string) => (hits.query === q && hits.ids.size > 0 ? [...hits.ids] : undefined);

// A closing line counts the rows listed: whatever changes them recounts it. A running
// search's progress says its own count.
function listHits(ids: number[] | null): void {
  const counted = searchState.status !== '' && searchState.status === doneText(listedNow());
  searchState.results = ids;
  if (counted) searchState.status = doneText(listedNow());
}

// A keystroke's search still to come, or on its way, is dropped: a search started since
// (the deep search's) lists the rows.
function dropPending(): void {
  if (debounce !== null) clock.clearTimeout(debounce);
  debounce = null;
  asked += 1;
}

// Runs the local search for the current query at once.
export async function localSearch(): Promise<void> {
  const q = searchState.query.trim();
  if (!q) {
    searchState.results = null;
    searchState.resultsFor = '';
    return;
  }
  if (!ipc.isDesktop()) {
    const l = q.toLowerCase();
    searchState.results = source.sample().filter((m) =>
      `${m.name ?? ''} ${m.subject ?? ''}`.toLowerCase().includes(l),
    ).map((m) => m.id);
    searchState.resultsFor = q;
    return;
  }
  const mine = ++asked;
  try {
    const found = (await ipc.searchMessages(q, 100, hitIdsFor(q))) as MessageDto[];
    // An answer for a query the user has since cleared, or overtaken by a later one, is dropped.
    if (!searchState.query.trim() || mine !== asked) return;
    for (const m of found) source.keep(m);
    listHits(found.map((m) => m.id));
    searchState.resultsFor = q;
  } catch (e) {
    console.error('search_messages:', e);
  }
}

// A keystroke in the box: the search runs 200 ms after the last one.
export function typed(query: string): void {
  searchState.query = query;
  if (!searchState.deep) searchState.status = '';
  if (debounce !== null) clock.clearTimeout(debounce);
  debounce = clock.setTimeout(() => {
    debounce = null;
    void localSearch();
  }, 200);
}

// Runs a search for a query at once (the command bar, the People screen).
export function searchNow(query: string): Promise<void> {
  searchState.open = true;
  searchState.query = query;
  dropPending();
  return localSearch();
}

// The store changed under a search shown: its rows are read again, so a hit the store no
// longer has leaves them (and the line's count).
export function searchAgain(): Promise<void> {
  if (searchState.results === null || !searchState.query.trim()) return Promise.resolve();
  return localSearch();
}

export async function deepSearch(): Promise<void> {
  const q = searchState.query.trim();
  if (!q || !ipc.isDesktop() || searchState.deep) return;
  // A pasted query and Enter at once: the keystroke's search would answer after this one.
  dropPending();
  searchState.deep = true;
  searchState.status = DEEP_START;
  hits = { query: q, ids: new Set() };
  const unlisten: ipc.Unlisten[] = [];
  let pending: unknown = null;
  let answered = false;
  try {
    unlisten.push(
      await ipc.onSearchProgress((p) => {
        // The end is said once the list holds every hit.
        if (!p.done) searchState.status = progressText(p);
      }),
    );
    unlisten.push(
      await ipc.onSearchHits((_total, ids) => {
        for (const id of ids) hits.ids.add(id);
        if (pending !== null || answered) return;
        pending = clock.setTimeout(() => {
          pending = null;
          if (searchState.query.trim() === q) void localSearch();
        }, 400);
      }),
    );
    await ipc.searchServer(q);
    // The final search lists every hit: none other may overtake it.
    answered = true;
    if (pending !== null) clock.clearTimeout(pending);
    pending = null;
    await localSearch();
    // Counted beside the list the last search left; a query changed meanwhile was not searched
    // on the servers.
    searchState.status = searchState.query.trim() === q ? doneText(listedNow()) : '';
  } catch (e) {
    console.error('search_server:', e);
    searchState.status = DEEP_FAILED;
  } finally {
    if (pending !== null) clock.clearTimeout(pending);
    for (const u of unlisten) u();
    searchState.deep = false;
  }
}

// A listed hit taken off the lists (moved, deleted, snoozed): it leaves the search's rows and
// the closing line counts what stays. The answer puts it back, for a move the server refused.
export function dropHit(id: number): () => void {
  const results = searchState.results;
  const at = results?.indexOf(id) ?? -1;
  if (!results || at < 0) return () => {};
  listHits(results.filter((x) => x !== id));
  return () => {
    const now = searchState.results;
    if (!now || now.includes(id)) return;
    listHits(putBack(now, id, at));
  };
}

export function openSearch(): void {
  searchState.open = true;
}

// Closing forgets the query, the results, the status and every filter.
export function closeSearch(): void {
  if (debounce !== null) clock.clearTimeout(debounce);
  debounce = null;
  searchState.open = false;
  searchState.query = '';
  searchState.results = null;
  searchState.resultsFor = '';
  searchState.status = '';
  searchState.filters = emptyFilters();
  hits = { query: '', ids: new Set() };
}

export function toggleSearch(): void {
  if (searchState.open) closeSearch();
  else openSearch();
}
