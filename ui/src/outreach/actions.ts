// The workspace's changes: drafting and starting sequences, with the texts the user reads.
import * as ipc from '../shared/ipc';
import { stripErrorPrefix } from '../shared/text';
import type { WriterModel } from '../ai/model';
import { touchesFromTemplates, touchSendTimes, hasAgentResearch, type LeadDto, type SequenceDto, type TouchInput } from './planning';
import { handoffInstruction, writeCompanySequence } from './writers';
import { handoffSender, keyOf, leadsByAddress, pl } from './workspace';
import { outreach, type HandOff, type PathwayDto } from './state.svelte';
import { showToast } from '../shared/toast.svelte';
import type { MessageDto } from '../mail';

export const routeLabel = (key: string) => outreach.pathways.find((p) => p.key === key)?.label ?? key;
const route = (key: string): PathwayDto =>
  outreach.pathways.find((p) => p.key === key) ?? { key, label: key, description: '', sort: 0 };
export const who = (l: { name: string; email: string }) => l.name.trim() || l.email;
export const firm = (l: { company: string; email: string }) => l.company.trim() || l.email;

export interface Drafted {
  ok: boolean;
  personalised: boolean;
  error?: string;
}

// One lead's sequence from its route's copy, personalised when research and a model allow.
export async function draftLead(lead: LeadDto, model: WriterModel | null, fullName: string): Promise<Drafted> {
  let touches: TouchInput[] = touchesFromTemplates(lead.pathway, lead, outreach.templates);
  if (touches.length === 0) return { ok: false, personalised: false, error: 'no copy' };
  let personalised = false;
  if (model && hasAgentResearch(lead)) {
    const r = route(lead.pathway);
    const better = await writeCompanySequence(
      model,
      lead,
      touches.map((t) => ({ step: t.step, day_offset: t.day_offset })),
      { label: r.label, description: r.description },
      { business: outreach.brand, sender: fullName, style: outreach.style, booking: outreach.booking },
    );
    if (better) {
      touches = better;
      personalised = true;
    }
  }
  try {
    await ipc.createSequence(lead.id, lead.pathway, touches);
    return { ok: true, personalised };
  } catch (e) {
    return { ok: false, personalised: false, error: stripErrorPrefix(e) };
  }
}

export function draftedToast(lead: LeadDto, personalised: boolean, agent: string) {
  return `Drafted a 4-touch ${routeLabel(lead.pathway)} sequence for ${who(lead)}${personalised ? `, personalised from what ${agent} knows about them` : ''} — review it in In flight.`;
}

export function draftAllSummary(o: number, f: number, p: number, k: number, agent: string) {
  let s = `Drafted ${o} sequence${o === 1 ? '' : 's'}`;
  if (f > 0) s += ` · ${f} failed`;
  if (p > 0) s += ` · ${p} personalised from ${agent}'s research`;
  if (k > 0) s += ` · ${k} skipped (route has no copy yet)`;
  return `${s}. Review in In flight, or hit ▶ Start all.`;
}

export function nothingToDraft(routesWithoutCopy: string[], agent: string) {
  if (routesWithoutCopy.length === 0) return 'Every lead in view already has a sequence.';
  const many = routesWithoutCopy.length > 1;
  return `Nothing to draft — the ${routesWithoutCopy.join(', ')} ${many ? 'routes have' : 'route has'} no copy yet. Open Playbook and let ${agent} write it.`;
}

// Starts one sequence with its touches in the lead's working hours.
export async function startSequence(seq: SequenceDto, nowMs: number): Promise<void> {
  const lead = leadsByAddress(outreach.leads).get(keyOf(seq.lead_email));
  await ipc.activateSequence(seq.id, touchSendTimes(seq.touches, lead?.country ?? null, nowMs));
}

export function startAllToast(started: number, failed: string[], from: string) {
  if (started === 0) return failed[0] ?? "Couldn't start the sequences.";
  let s = `Started ${started} sequence${started === 1 ? '' : 's'} — touch 1 goes out shortly from ${from}, the rest on schedule, and each stops the moment its lead replies.`;
  if (failed.length > 0) s += ` (${failed.length} couldn't start: ${failed[0]})`;
  return s;
}

// What an import did: the new leads, those already in the book, and the rows refused with why
// (the first few by their place in what was pasted).
export function importToast(done: { inserted: number; refused: { row: number; email: string; error: string }[] }, rows: number) {
  const n = done.inserted;
  const there = rows - n - done.refused.length;
  let s = `Imported ${n} new ${pl(n, 'lead', 'leads')}${there > 0 ? ` · ${there} already there` : ''}.`;
  if (done.refused.length === 0) return s;
  const shown = done.refused.slice(0, 3).map((r) => `row ${r.row} “${r.email.replace(/[\u0000-\u001f\u007f]/g, '␣')}”: ${r.error}`);
  s += ` ${done.refused.length} refused — ${shown.join(' · ')}`;
  if (done.refused.length > shown.length) s += ` · and ${done.refused.length - shown.length} more`;
  return s;
}

export const liveToast = (name: string, from: string) =>
  `Live — touch 1 to ${name} goes out shortly from ${from}, the rest on schedule. It stops itself the moment they reply.`;

export const readyLine = (n: number, noFirst: number, noCompany: number) =>
  `${n} ${pl(n, 'lead', 'leads')} ready to draft` +
  (noFirst > 0 || noCompany > 0 ? ` · ${noFirst} missing first name · ${noCompany} no company` : '');

const earliestSend = (s: SequenceDto, nowMs: number) =>
  Math.floor(Math.min(...s.touches.map((t) => t.send_at ?? Infinity).filter(Number.isFinite), nowMs / 1000));

// Opens the lead's reply in the compose window with the hand-off instruction, from the
// hand-off inbox; every outcome is told in a toast.
export async function draftHandOff(
  s: SequenceDto,
  agentName: string,
  fullName: string,
  accounts: { id: number; email: string }[],
  open: HandOff,
  nowMs = Date.now(),
): Promise<void> {
  const name = who({ name: s.lead_name, email: s.lead_email });
  try {
    const id = await ipc.findLeadReply(s.lead_email, earliestSend(s, nowMs));
    if (id == null) {
      showToast('err', `I can't find ${name}'s reply in your mail — it may have been deleted.`);
      return;
    }
    let m: MessageDto | null = null;
    try {
      m = await ipc.getMessage(id as number);
    } catch (e) {
      console.error('get_message:', e);
    }
    if (!m) {
      showToast('err', `I found the reply but couldn't open it — open it in your inbox and use ✦ Draft with ${agentName}.`);
      return;
    }
    const from = handoffSender(outreach.handoff, accounts, m.account_id);
    if (from.notice) showToast('ok', from.notice, 6000);
    const r = outreach.pathways.find((p) => p.key === s.pathway);
    const instruction = handoffInstruction(
      s.lead_name,
      fullName,
      outreach.brand,
      r ? { label: r.label, description: r.description } : null,
      outreach.booking,
    );
    await open(m, { work: { kind: 'autoReply', instruction }, from: from.accountId });
  } catch (e) {
    showToast('err', `Couldn't draft the hand-off — ${stripErrorPrefix(e)}`);
  }
}
