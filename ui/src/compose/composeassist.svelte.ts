// The compose window's assistant: drafting on demand, the draft card, proofreading and the
// fact gate that holds a send of an assistant draft until its made-up details are checked.
import type { ChatFn } from '../ai/ai';
import { aiUnavailableMessage, errorText, modelFor } from '../ai/ai';
import { composeDraft, draftHtml, type DraftForm } from '../ai/drafting';
import { detectUnsupported, type Finding } from '../ai/factgate';
import type { Ipc } from '../ai/embeddings';
import type { MemoryDto } from '../shared/contract';
import type { VoiceProfile } from '../ai/profile';
import { parseProfile, PROFILE_SETTING } from '../ai/profile';
import { applicable, applyCorrections, parseCorrections, type Correction } from '../ai/proofread';
import { memoryLine } from '../ai/recall';
import { chat, isReady } from '../ai/ai';
import * as ipc from '../shared/ipc';

function defaultDeps(): AssistDeps {
  return { chat, ipc, ready: (p) => isReady(p) };
}

// What the compose window lends its assistant.
export interface ComposeSeam {
  kind: () => DraftForm;
  accountId: () => number;
  to: () => string[];
  subject: () => string;
  threadText: () => string;
  html: () => string;
  setHtml: (html: string) => void;
  // The user's own text: without signature and quoted blocks, as plain text.
  userText: () => string;
  plainText: (html: string) => string;
  sanitize: (html: string) => string;
  setTolvinDraft: (id: number | null, inserted: boolean) => void;
}

export interface AssistantContext {
  provider: string;
  model: string;
  agentName: string;
  senderName: string;
  selfCritique: boolean;
  desktop: boolean;
}

export interface AssistDeps {
  chat: ChatFn;
  ipc: Ipc;
  ready: (provider: string) => Promise<boolean>;
}

export type GateAction = 'send' | 'schedule';

export interface Hold {
  action: GateAction;
  findings: Finding[];
}

export type ProofState =
  | { kind: 'idle' }
  | { kind: 'busy' }
  | { kind: 'list'; corrections: Correction[] }
  | { kind: 'message'; text: string };

async function setting(ipc: Ipc, key: string): Promise<string> {
  try {
    return (await ipc.getSetting(key)) ?? '';
  } catch {
    return '';
  }
}

export function memorySources(memories: readonly MemoryDto[]): string[] {
  return memories.map((m) => `${m.subject ?? ''} ${m.text ?? ''}`);
}

// The user's own part: everything before the first quoted block.
export function splitOwnPart(html: string): [string, string] {
  const m = /<(?:div|blockquote)\b[^>]*\bdata-ququote/i.exec(html);
  return m ? [html.slice(0, m.index), html.slice(m.index)] : [html, ''];
}

export const PROOFREAD_PROMPT = (agentName: string) => `You are ${agentName}, a meticulous proofreader. Find ONLY genuine ERRORS: spelling, grammar, punctuation, agreement, wrong word (their/there, its/it's), doubled words, missing words.
CRITICAL: do NOT rewrite for style, tone, length or formality. The writer's voice is deliberate. An unusual phrasing is not an error. A short blunt sentence is not an error. If it is not objectively WRONG, leave it alone.
Work in whatever language the text is written in. NEVER translate, and never change the language of a word that is correct in that language.
Do not touch names, companies, addresses, product names or numbers.
Return ONLY a minified JSON array, no prose, no code fences:
[{"before":"<exact text to replace>","after":"<the correction>","why":"<2 to 4 words>"}]
- "before" MUST appear in the text EXACTLY, character for character. Include a few surrounding words if needed to make it unique. Never invent text that isn't there.
- Return [] if there are no real errors. An empty array is a perfectly good answer.`;

export function proofreadOutcome(agentName: string, returned: number, usable: Correction[]): ProofState {
  if (usable.length > 0) return { kind: 'list', corrections: usable };
  if (returned > 0) {
    const what = returned === 1 ? 'a possible mistake' : `${returned} possible mistakes`;
    return {
      kind: 'message',
      text: `${agentName} spotted ${what} but they sit across formatting, so he can't patch them safely. Worth a read yourself.`,
    };
  }
  return { kind: 'message', text: `✦ ${agentName} read it through and found no mistakes.` };
}

export function createComposeAssistant(seam: ComposeSeam, ctx: () => AssistantContext, deps: AssistDeps = defaultDeps()) {
  const s = $state({
    box: '',
    busy: false,
    error: '',
    draft: null as string | null,
    inserted: false,
    memories: [] as string[],
    memoriesOpen: false,
    findings: [] as Finding[],
    armed: false,
    released: false,
    hold: null as Hold | null,
    proof: { kind: 'idle' } as ProofState,
  });
  let points = '';
  let started = '';
  let knownFacts = '';
  let pendingHold: ((go: boolean) => void) | null = null;
  let draftId: number | null = null;

  async function sources(memories: MemoryDto[] | null): Promise<string[]> {
    let mems = memories;
    if (mems === null) {
      try {
        const all = (await deps.ipc.listMemories()) as MemoryDto[];
        mems = Array.isArray(all) ? all : [];
      } catch {
        mems = [];
      }
    }
    return [seam.threadText(), seam.subject(), knownFacts, points, started, ...memorySources(mems)];
  }

  async function arm(text: string) {
    s.armed = true;
    s.released = false;
    try {
      s.findings = detectUnsupported(text, await sources(null));
    } catch {
      s.findings = [];
    }
  }

  async function record(kind: DraftForm, prompt: string, draft: string) {
    const c = ctx();
    if (!c.desktop) return;
    try {
      const id = (await deps.ipc.recordTolvinDraft({
        account_id: seam.accountId(),
        kind,
        provider: c.provider,
        model: modelFor(c.provider, c.model),
        prompt,
        thread_text: kind === 'reply' ? seam.threadText() : '',
        draft_text: draft,
      })) as number;
      if (typeof id === 'number') {
        draftId = id;
        seam.setTolvinDraft(id, s.inserted);
      }
    } catch {
      // The record only feeds learning; drafting goes on without it.
    }
  }

  async function show(draft: string, kind: DraftForm, prompt: string) {
    s.inserted = false;
    s.memoriesOpen = false;
    s.box = '';
    // Recorded before it shows: an Insert and Send straight after must find the record to
    // complete with what went out.
    await record(kind, prompt, draft);
    s.draft = draft;
    await arm(draft);
  }

  async function draft(instruction?: string) {
    if (s.busy) return;
    const kind = seam.kind();
    const p = (instruction ?? s.box).trim();
    if (kind === 'compose' && p === '') return;
    const c = ctx();
    s.error = '';
    if (!(await deps.ready(c.provider))) {
      s.error = aiUnavailableMessage(c.provider, c.agentName);
      return;
    }
    s.busy = true;
    try {
      const [profileText, facts] = await Promise.all([setting(deps.ipc, PROFILE_SETTING), setting(deps.ipc, 'known_facts')]);
      const profile: VoiceProfile | null = parseProfile(profileText);
      knownFacts = facts.trim();
      const start = seam.userText().trim();
      const r = await composeDraft(
        {
          kind,
          provider: c.provider,
          model: c.model,
          senderName: c.senderName,
          agentName: c.agentName,
          profile,
          to: seam.to(),
          subject: seam.subject(),
          threadText: seam.threadText(),
          points: p,
          started: start,
          selfCritique: c.selfCritique,
          knownFacts,
        },
        deps,
      );
      s.memories = r.memories.map(memoryLine);
      points = p;
      started = start;
      await show(r.draft, kind, p);
    } catch (e) {
      s.error = `${c.agentName} couldn't help: ${errorText(e)}`;
    } finally {
      s.busy = false;
    }
  }

  // A reply prepared in advance, shown as if just drafted.
  async function prepared(text: string) {
    knownFacts = (await setting(deps.ipc, 'known_facts')).trim();
    points = '';
    started = seam.userText().trim();
    await show(text, 'reply', '');
  }

  function insert() {
    if (s.draft === null) return;
    const top = seam.sanitize(draftHtml(s.draft));
    const current = seam.html();
    seam.setHtml(current.trim() !== '' ? `${top}<br>${current}` : top);
    s.inserted = true;
    // The card closes; the check stays armed for the send.
    s.draft = null;
    if (draftId !== null) seam.setTolvinDraft(draftId, true);
  }

  function dismiss() {
    s.draft = null;
    s.findings = [];
    s.armed = false;
  }

  function settle(go: boolean) {
    const resolve = pendingHold;
    pendingHold = null;
    s.hold = null;
    resolve?.(go);
  }

  // The send gate: an armed window checks the user's text again; findings hold the action
  // until the user fixes the message or sends anyway. Trouble while checking never blocks.
  async function beforeSend(action: GateAction): Promise<boolean> {
    settle(false);
    if (!s.armed || s.released) return true;
    let findings: Finding[];
    try {
      findings = detectUnsupported(seam.userText(), await sources(null));
    } catch {
      return true;
    }
    if (findings.length === 0) return true;
    s.hold = { action, findings };
    return new Promise<boolean>((resolve) => (pendingHold = resolve));
  }

  function fixIt() {
    settle(false);
  }

  function sendAnyway() {
    s.released = true;
    settle(true);
  }

  async function proofread() {
    if (s.proof.kind === 'busy') return;
    s.proof = { kind: 'idle' };
    const c = ctx();
    if (!(await deps.ready(c.provider))) {
      s.proof = { kind: 'message', text: aiUnavailableMessage(c.provider, c.agentName) };
      return;
    }
    const [own] = splitOwnPart(seam.html());
    const text = seam.plainText(own).trim();
    if (text.length < 2) {
      s.proof = { kind: 'message', text: 'Nothing to check yet.' };
      return;
    }
    s.proof = { kind: 'busy' };
    try {
      const r = await deps.chat({
        provider: c.provider,
        model: modelFor(c.provider, c.model),
        feature: 'compose',
        temperature: 0,
        maxTokens: 1200,
        messages: [
          { role: 'system', content: PROOFREAD_PROMPT(c.agentName) },
          { role: 'user', content: text.slice(0, 6000) },
        ],
      });
      const all = parseCorrections(typeof r.text === 'string' ? r.text : '');
      s.proof = proofreadOutcome(c.agentName, all.length, applicable(own, all));
    } catch (e) {
      s.proof = { kind: 'message', text: `${c.agentName} couldn't check this — ${errorText(e)}` };
    }
  }

  function applyProof() {
    if (s.proof.kind !== 'list') return;
    const [own, quoted] = splitOwnPart(seam.html());
    seam.setHtml(applyCorrections(own, s.proof.corrections) + quoted);
    s.proof = { kind: 'idle' };
  }

  function closeProof() {
    s.proof = { kind: 'idle' };
  }

  const kind = () => seam.kind();
  return { state: s, kind, draft, prepared, insert, dismiss, beforeSend, fixIt, sendAnyway, proofread, applyProof, closeProof };
}

export type ComposeAssistantState = ReturnType<typeof createComposeAssistant>;
