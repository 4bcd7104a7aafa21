// The to-dos screen's per-message state kept for the window's life: the price verdicts, the
// triage labels, the hidden set and the prepared replies with the run that makes them.
import { SvelteMap } from 'svelte/reactivity';
import * as ipc from '../shared/ipc';
import { realClock, type Clock } from '../shared/clock';
import { showToast } from '../shared/toast.svelte';
import { assistant, saveSwitch } from '../assistant';
import { aiUnavailableMessage, chat, isReady } from '../ai/ai';
import { draftReply } from '../ai/drafting';
import { readProfile } from '../ai/profile';
import {
  categoryChip,
  mail,
  messages,
  msgKey,
  listUi,
  shownIds,
  shownRows,
  threadText,
  wholeTodos,
  type ListRow,
  type MessageDto,
} from '../mail';
import { createPriceScan } from './pricescan';
import { priceRule } from './price';
import { prepareReplies, type PrepareTarget } from './prepare';
import {
  createDebounce,
  PREPARE_BATCH,
  prepareCandidates,
  triageDue,
  triageSplit,
  TRIAGE_DELAY_MS,
  type PrepareRow,
  type TriageWatch,
} from './strip';

export const verdicts = new SvelteMap<string, string>();
export const listPriceRule = priceRule(verdicts);

const scan = createPriceScan({
  ipc,
  chat,
  now: () => Date.now(),
  ready: () => isReady(mail.aiProvider),
  provider: () => mail.aiProvider,
  model: () => mail.aiModel,
  ownAddresses: () => mail.accounts.map((a) => a.email),
  log: (line) => console.error(line),
});

// After a reload of the lists: the stored verdicts, then a scan over inbox and to-dos.
export async function afterListsReload(rows: MessageDto[]): Promise<void> {
  if (!ipc.isDesktop()) return;
  try {
    for (const v of await ipc.listEmailVerdicts()) verdicts.set(msgKey(v), v.verdict);
  } catch (e) {
    console.error('list_email_verdicts:', e);
  }
  await scan(
    rows.map((m) => ({ ...m, key: msgKey(m) })),
    verdicts,
  );
}

// Triage labels by message id; a message without one counts as "todo".
export const triageLabels = new SvelteMap<number, string>();

export const todoUi = $state({
  fyiOpen: false,
  preparing: false,
  progress: null as readonly [number, number] | null,
});

// Each run's rows replace the labels; a failed run keeps the ones there.
export async function runTriage(): Promise<void> {
  try {
    const rows = await ipc.triageTodos();
    triageLabels.clear();
    for (const r of rows) triageLabels.set(r.id, r.label);
  } catch (e) {
    console.error(`DuriDeda: triage — ${e instanceof Error ? e.message : String(e)}`);
  }
}

// From the strip or the assistant page: stored, and a run at once when switched on.
export function switchTriage(on: boolean): void {
  saveSwitch('triage_enabled', on);
  if (on && ipc.isDesktop()) void runTriage();
}

export const isFyi = (r: Pick<ListRow, 'id'>) => triageLabels.get(r.id) === 'fyi';

const clock: Clock = realClock;
const triageTimer = createDebounce(clock, TRIAGE_DELAY_MS, () => void runTriage());
let watched: TriageWatch | null = null;

// Called whenever the view, the switch or the number of inbox rows may have changed.
export function watchTriage(now: TriageWatch): void {
  if (!ipc.isDesktop()) return;
  if (triageDue(watched, now)) triageTimer.schedule();
  else if (!now.shown || !now.on) triageTimer.cancel();
  watched = now;
}

// The hidden set, read again whenever the to-dos are opened.
export async function loadHidden(): Promise<void> {
  try {
    mail.hidden = (await ipc.listTodoHidden()).map((r) => msgKey(r));
  } catch (e) {
    console.error('list_todo_hidden:', e);
  }
}

// The to-dos list's rows by id. The count beside the list reads them on every reload, so the
// list rows (dates, initials) are built only when conversations group them.
function shownTodoIds(): number[] {
  return listUi.threading ? shownRows('todos').map((r) => r.id) : shownIds('todos');
}

// The first `limit` to-dos a run may prepare: with triage on from the action group of the
// list, else from every unread to-do that is not hidden.
export function currentCandidates(limit = PREPARE_BATCH): (PrepareTarget & PrepareRow)[] {
  const ids = assistant.triageOn
    ? triageSplit(shownTodoIds(), (id) => triageLabels.get(id)).action
    : mail.todos.filter((id) => {
        const m = messages.get(id);
        return !!m && !m.seen && !mail.hidden.includes(msgKey(m));
      });
  const out: (PrepareTarget & PrepareRow)[] = [];
  for (const id of ids) {
    const m = messages.get(id);
    if (!m) continue;
    const key = msgKey(m);
    const chip = categoryChip({ subject: m.subject ?? '', preview: m.snippet ?? '', sub: m.from_addr ?? '' }, key, listPriceRule);
    const row = {
      id: m.id,
      key,
      account_id: m.account_id,
      folder: m.folder,
      uid: m.uid,
      message_id: m.message_id,
      address: m.from_addr ?? '',
      name: m.name ?? '',
      kind: chip?.label ?? null,
    };
    if (prepareCandidates([row], (k) => k in mail.autoDrafts).length > 0) out.push(row);
    if (out.length >= limit) break;
  }
  return out;
}

export async function runPrepare(agentName: string): Promise<void> {
  if (todoUi.preparing || !ipc.isDesktop()) return;
  todoUi.preparing = true;
  try {
    // The candidates come from every to-do, not only a first page.
    await wholeTodos();
    await prepareReplies(currentCandidates(), {
      chat,
      ipc,
      draftReply,
      ready: () => isReady(mail.aiProvider),
      getMessage: async (id) => {
        const m = await ipc.getMessage(id);
        messages.set(m);
        return m;
      },
      threadText: (m) => threadText(m, [m], new Date(clock.now())),
      profile: () => readProfile(),
      knownFacts: async () => (await ipc.getSetting('known_facts')) ?? '',
      provider: mail.aiProvider,
      model: mail.aiModel,
      senderName: mail.fullName,
      agentName,
      selfCritique: assistant.selfCritique,
      unavailableText: aiUnavailableMessage(mail.aiProvider, agentName),
      progress: (p) => (todoUi.progress = p),
      stored: (key, text) => (mail.autoDrafts = { ...mail.autoDrafts, [key]: { draft_text: text } }),
      toast: (kind, text) => showToast(kind, text),
      log: (line) => console.error(line),
    });
  } finally {
    todoUi.preparing = false;
  }
}

// The draft text of a message's prepared reply, if it has one.
export function preparedDraft(m: MessageDto): string | null {
  return mail.autoDrafts[msgKey(m)]?.draft_text ?? null;
}

// A newer trigger replaces a pending one; the run starts only if the to-dos are still shown.
let preparePending: unknown = null;
function prepareLater(ms: number, agentName: () => string, stillShown: () => boolean) {
  if (preparePending !== null) clock.clearTimeout(preparePending);
  preparePending = clock.setTimeout(() => {
    preparePending = null;
    if (assistant.autoPrepare && stillShown()) void runPrepare(agentName());
  }, ms);
}

// Opening the to-dos from the sidebar: the hidden set again, and prepared replies soon after.
export function todosOpened(agentName: () => string, stillShown: () => boolean): void {
  if (!ipc.isDesktop()) return;
  void loadHidden();
  if (assistant.autoPrepare) prepareLater(500, agentName, stillShown);
}

// Prepared replies switched on while the to-dos are shown.
export function autoPrepareSwitched(on: boolean, agentName: () => string, stillShown: () => boolean): void {
  if (on && stillShown() && ipc.isDesktop()) prepareLater(400, agentName, stillShown);
}
