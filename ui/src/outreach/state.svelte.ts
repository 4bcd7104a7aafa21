// The outreach workspace's lists and settings, kept in memory and reloaded after each change.
import * as ipc from '../shared/ipc';
import type { PathwayDto, QuorState, QuorSyncResult, RejectionDto } from '../shared/contract';
import { showToast } from '../shared/toast.svelte';
import { stripErrorPrefix } from '../shared/text';
import { nextTask } from '../shared/macrotask';
import { refreshOutreachLive } from '../shared/outreachlive.svelte';
import { readSetting } from '../settings';
import type { LeadDto, SequenceDto, OutreachTemplateDto, TouchDto } from './planning';
import type { Tab } from './workspace';
import type { MessageDto } from '../mail';
import type { ComposeWork } from '../compose';

export type { PathwayDto, RejectionDto };
// Opens the compose window on a lead's reply, with the drafting work to start and the inbox
// to answer from.
export type HandOff = (m: MessageDto, opts: { work: ComposeWork; from: number }) => Promise<void>;

// The big lists are replaced whole on each load and never watched row by row: deep state over
// thousands of leads and sequences held the window for most of a second on every render.
class OutreachState {
  loaded = $state(false);
  loadingLeads = $state(true);
  leads = $state.raw<LeadDto[]>([]);
  sequences = $state.raw<SequenceDto[]>([]);
  pathways = $state.raw<PathwayDto[]>([]);
  templates = $state.raw<OutreachTemplateDto[]>([]);
  rejections = $state.raw<RejectionDto[]>([]);
  paused = $state(false);
  cap = $state(40);
  from = $state('');
  handoff = $state('');
  booking = $state('');
  facts = $state('');
  brand = $state('');
  // The writers' note on the user's voice, from the learned profile (read by the screen).
  style = $state('');
  quor = $state.raw<QuorState>({ engine: false, engine_email: '', agents: false, agents_email: '' });
  // A tab another screen asked for, taken when the view opens.
  pendingTab = $state<Tab | null>(null);
}

export const outreach = new OutreachState();

// One lead changed in place of a reload: a new list with a new record for it.
export function patchLead(id: number, patch: Partial<LeadDto>) {
  outreach.leads = outreach.leads.map((l) => (l.id === id ? { ...l, ...patch } : l));
}

// One touch's copy changed: a new record for it and for its sequence.
export function patchTouch(id: number, patch: Partial<TouchDto>) {
  outreach.sequences = outreach.sequences.map((s) =>
    s.touches.some((t) => t.id === id) ? { ...s, touches: s.touches.map((t) => (t.id === id ? { ...t, ...patch } : t)) } : s,
  );
}

const logged = (what: string) => (e: unknown) => console.error(`${what}:`, e);

export async function loadLeads() {
  try {
    outreach.leads = await ipc.listLeads().then(nextTask);
  } catch (e) {
    logged('list_leads')(e);
  } finally {
    outreach.loadingLeads = false;
  }
}
export async function loadSequences() {
  await ipc
    .listSequences()
    .then(nextTask)
    .then((v) => (outreach.sequences = v), logged('list_sequences'));
  // Every change to a sequence reloads them: the sidebar's "Live" follows.
  void refreshOutreachLive();
}
export async function loadRoutes() {
  await Promise.all([
    ipc.listPathways().then((v) => (outreach.pathways = v), logged('list_pathways')),
    ipc.listOutreachTemplates().then((v) => (outreach.templates = v), logged('list_outreach_templates')),
  ]);
}
export async function loadRejections() {
  await ipc.listLeadRejections().then((v) => (outreach.rejections = v), logged('list_lead_rejections'));
}
export async function loadQuor() {
  await ipc.quorStatus().then((v) => (outreach.quor = v), logged('quor_status'));
}

const get = (key: string): Promise<string | null> =>
  ipc.getSetting(key).then(
    (v) => v ?? null,
    (e) => (logged(key)(e), null),
  );

export async function loadSettings() {
  const keys = ['outreach_paused', 'outreach_daily_cap', 'outreach_from', 'handoff_from', 'booking_link', 'known_facts', 'brand_profile'] as const;
  const raw = new Map(await Promise.all(keys.map(async (k) => [k, await get(k)] as const)));
  const v = (k: (typeof keys)[number]) => raw.get(k) ?? null;
  outreach.paused = readSetting('outreach_paused', v('outreach_paused'));
  outreach.cap = readSetting('outreach_daily_cap', v('outreach_daily_cap'));
  outreach.from = readSetting('outreach_from', v('outreach_from'));
  outreach.handoff = readSetting('handoff_from', v('handoff_from'));
  outreach.booking = readSetting('booking_link', v('booking_link'));
  outreach.facts = readSetting('known_facts', v('known_facts'));
  outreach.brand = readSetting('brand_profile', v('brand_profile'));
}

// Everything the view shows, in the order it needs it.
export async function loadWorkspace() {
  await loadLeads();
  await Promise.all([loadRoutes(), loadSequences(), loadSettings(), loadQuor(), loadRejections()]);
  outreach.loaded = true;
}

// The worker changed sequences: the lists follow.
export async function reloadSequences() {
  await Promise.all([loadSequences(), loadLeads()]);
}

export function syncToast(r: QuorSyncResult): string {
  let s = `Synced ✓ — ${r.pulled} new lead${r.pulled === 1 ? '' : 's'} from your agents`;
  if (r.suppressed > 0) s += ` · ${r.suppressed} skipped (do-not-contact)`;
  if (r.promoted > 0) s += ` · ${r.promoted} qualified → QuorEngine`;
  if (r.statuses > 0) s += ` · ${r.statuses} status update${r.statuses === 1 ? '' : 's'}`;
  return `${s}.`;
}

export async function syncPipeline() {
  try {
    const r = await ipc.quorSync();
    showToast('ok', syncToast(r), 8000);
    await reloadSequences();
  } catch (e) {
    showToast('err', stripErrorPrefix(e));
  }
}
