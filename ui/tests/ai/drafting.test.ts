import { describe, expect, it, vi } from 'vitest';
import type { ChatRequest } from '../../src/ai/ai';
import {
  baseText,
  chooseExamples,
  cutAfterClosing,
  draftReply,
  GROUNDING_BLOCK,
  OWN_DETAILS_HEADER,
  REPLY_MEMORY_HEADER,
  replySystemPrompt,
  replyUserTurn,
  SIGNATURE_PARAGRAPH,
  stripExampleSignature,
  composeUserTurn,
  type ReplyDraftRequest,
} from '../../src/ai/drafting';
import type { MemoryDto } from '../../src/shared/contract';
import { ipcOver } from '../shared/support';

const memory = (id: number, subject: string, text: string): MemoryDto => ({ id, category: 'fact', subject, text, source: 'sent' });

const request = (over: Partial<ReplyDraftRequest> = {}): ReplyDraftRequest => ({
  provider: 'anthropic',
  model: '',
  senderName: 'Dana Reyes',
  agentName: 'QDesk',
  profile: null,
  threadText: 'From: Ann\nSubject: Pallets\nDate: Mon\n\nHow much for 20 pallets?',
  toList: ['Ann Lee <ann@acme.test>'],
  selfCritique: false,
  knownFacts: '',
  ...over,
});

describe('the cut after the closing line', () => {
  it.each([
    ['a signature after the closing line goes', 'Hi Ann,\n\nDone.\n\nBest regards,\nDana Reyes\nSales lead\n+33 1 23 45 67 89', 'Hi Ann,\n\nDone.\n\nBest regards,'],
    ['the last closing line wins over one in the middle', 'Hi,\nThanks\nMore text.\nCheers!\nDana', 'Hi,\nThanks\nMore text.\nCheers!'],
    ['no closing line: only trimmed', '  \nHello there.\nSee you.\n  ', 'Hello there.\nSee you.'],
    ['CRLF lines and any case', 'Bonjour,\r\nMerci.\r\nBIEN À VOUS .\r\nDana', 'Bonjour,\nMerci.\nBIEN À VOUS .'],
    ['a sentence starting with a phrase is no closing line', 'Thanks for the order, it ships today.\nDana', 'Thanks for the order, it ships today.\nDana'],
  ])('%s', (_what, text, out) => {
    expect(cutAfterClosing(text)).toBe(out);
  });
});

describe('voice examples', () => {
  const ex = (to: string, body = to) => ({ to, subject: 's', body });
  it.each([
    ['a bare address matches a display-name entry', [ex('x@y.test'), ex('ann@acme.test'), ex('')], ['Ann Lee <ann@acme.test>'], ['ann@acme.test']],
    ['an entry contained in the example address matches', [ex('Ann Lee <ann@acme.test>'), ex('b@c.test')], ['ann@acme.test'], ['Ann Lee <ann@acme.test>']],
    ['no match takes the first three', [ex('a@t'), ex('b@t'), ex('c@t'), ex('d@t')], ['z@z.test'], ['a@t', 'b@t', 'c@t']],
    ['empty recipients match nothing', [ex('a@t'), ex('')], [''], ['a@t', '']],
  ])('%s', (_what, examples, to, chosen) => {
    expect(chooseExamples(examples, to).map((e) => e.to)).toEqual(chosen);
  });

  it.each([
    ['cut at the sign-off', 'Hi Bo,\nSure.\nKind regards,\nDana', 'Hi Bo,\nSure.'],
    ['an accented phrase', 'Salut,\nOui.\n  à bientôt\nD.', 'Salut,\nOui.'],
    ['a word that only starts like a phrase stays', 'Hi,\nThanksgiving plans are set.\nDana', 'Hi,\nThanksgiving plans are set.\nDana'],
  ])('signature removed: %s', (_what, body, out) => {
    expect(stripExampleSignature(body)).toBe(out);
  });
});

describe('the reply prompt', () => {
  const profile = {
    style: 'Short and friendly',
    greeting: 'Hi {name},',
    sign_off: 'Cheers,',
    guidelines: ['No jargon', 'One ask per mail'],
    examples: [{ to: 'ann@acme.test', subject: 'Hi', body: 'Hey Ann,\nAll good.\nRegards,\nDana' }],
  };

  it('puts the blocks in order, own details after memories and before grounding', () => {
    const s = replySystemPrompt(request({ profile, knownFacts: '  WhatsApp +216 55 123 456 \n' }), [memory(1, 'Acme', 'pays in 30 days')]);
    const at = (needle: string) => {
      const i = s.indexOf(needle);
      expect(i, needle).toBeGreaterThanOrEqual(0);
      return i;
    };
    const order = [
      at("You are QDesk, Dana Reyes's email assistant."),
      at(SIGNATURE_PARAGRAPH),
      at("The user's writing style: Short and friendly"),
      at('Typical greeting: Hi {name},'),
      at('Style rules: No jargon; One ask per mail'),
      at('"""Hey Ann,\nAll good."""'),
      at(`${REPLY_MEMORY_HEADER}\n- Acme: pays in 30 days`),
      at(`${OWN_DETAILS_HEADER}\nWhatsApp +216 55 123 456`),
      at(GROUNDING_BLOCK),
    ];
    expect(order).toEqual([...order].sort((a, b) => a - b));
    expect(s).not.toContain('Typical sign-off');
    expect(s.endsWith(GROUNDING_BLOCK)).toBe(true);
  });

  it('leaves out empty blocks and names "the user" without a sender name', () => {
    const s = replySystemPrompt(request({ senderName: ' ', knownFacts: '   ' }), []);
    expect(s).toBe(`${baseText('QDesk', '')}\n\n${SIGNATURE_PARAGRAPH}\n\n${GROUNDING_BLOCK}`);
    expect(s).toContain("You are QDesk, the user's email assistant.");
    expect(s).not.toContain(OWN_DETAILS_HEADER);
    expect(s).not.toContain('RELEVANT THINGS');
  });

  it.each([
    [['a@t', 'b@t'], 'T', "Draft a reply to the email thread below (I'm replying to a@t, b@t).\n\n--- Original thread ---\nT\n--- End thread ---\n\nWrite the full reply."],
    [[], '', 'Draft a reply to the email thread below.\n\nWrite the full reply.'],
  ])('user turn for %j', (to, thread, out) => {
    expect(replyUserTurn(to, thread)).toBe(out);
  });

  it.each([
    ['reply with points and a start', { kind: 'reply' as const, to: ['a@t'], subject: 'S', threadText: 'T', points: 'P', started: 'W' },
      "I need to reply to the email thread below (I'm replying to a@t).\n\n--- Original thread (background/context only) ---\nT\n--- End thread ---\n\nHere's what I've started writing — build on it and keep my wording where it works:\n\"\"\"W\"\"\"\n\nTHE REPLY MUST CONVEY THESE POINTS — they are what I actually want to say. Cover every one of them, expanded into natural prose in my voice; do not omit any, and do not add meetings/dates/figures I didn't state:\n\"\"\"P\"\"\"\n\nWrite the complete reply saying all of the above."],
    ['reply without points', { kind: 'reply' as const, to: [], subject: '', threadText: '', points: '', started: '' },
      "I need to reply to the email thread below.\n\nWrite the full reply, grounded in the thread. Don't invent details that aren't there."],
    ['compose without points', { kind: 'compose' as const, to: ['a@t'], subject: 'Lunch', threadText: '', points: '', started: '' },
      'Write an email to a@t about "Lunch".\n\nTHE EMAIL MUST CONVEY THESE POINTS — cover every one, in my voice, and invent nothing beyond them:\n"""(use your judgement)"""'],
  ])('compose window turn: %s', (_what, req, out) => {
    expect(composeUserTurn(req)).toBe(out);
  });
});

// A fake back end: memories and embeddings as the commands answer them.
function backEnd(memories: MemoryDto[], embed: () => unknown = () => { throw new Error('no embeddings'); }) {
  const calls: string[] = [];
  const invoke = (async (cmd: string) => {
    calls.push(cmd);
    if (cmd === 'list_memories') return memories;
    if (cmd === 'ai_embed') return embed();
    if (cmd === 'search_memories') return [];
    throw new Error(`unexpected ${cmd}`);
  }) as never;
  return { ipc: ipcOver(invoke), calls };
}

describe('draftReply', () => {
  it('sends the thread and the grounding, recalls memories by keyword and cuts the signature', async () => {
    const seen: ChatRequest[] = [];
    const chat = vi.fn(async (r: ChatRequest) => {
      seen.push(r);
      return { text: '  Hi Ann,\nThe price will follow.\nBest,\nDana\nCEO  ' };
    });
    const { ipc } = backEnd([memory(1, 'Pallets', 'minimum order is 10'), memory(2, '', 'likes tea')]);
    const out = await draftReply(request(), { chat, ipc });
    expect(out).toBe('Hi Ann,\nThe price will follow.\nBest,');
    expect(seen).toHaveLength(1);
    const [sent] = seen as [ChatRequest];
    expect(sent).toMatchObject({ provider: 'anthropic', model: 'claude-opus-4-8', feature: 'draft', maxTokens: 6000 });
    expect(sent.temperature).toBeUndefined();
    expect(sent.messages[0]!.content).toContain(`${REPLY_MEMORY_HEADER}\n- Pallets: minimum order is 10`);
    expect(sent.messages[0]!.content).not.toContain('likes tea');
    expect(sent.messages[1]!.content).toContain('How much for 20 pallets?');
  });

  it.each([
    ['an empty critique keeps the draft', async () => ({ text: '   ' })],
    ['a failed critique keeps the draft', async () => { throw new Error('503 overloaded'); }],
  ])('%s', async (_what, critique) => {
    const chat = vi.fn(async (r: ChatRequest) => (r.feature === 'critique' ? critique() : { text: 'First draft.\nRegards,\nD' }));
    const out = await draftReply(request({ selfCritique: true }), { chat, ipc: backEnd([]).ipc });
    expect(out).toBe('First draft.\nRegards,');
    expect(chat.mock.calls.map(([r]) => r.feature)).toEqual(['draft', 'critique']);
  });

  it('uses a successful critique, then cuts', async () => {
    const chat = vi.fn(async (r: ChatRequest) => ({ text: r.feature === 'critique' ? 'Better.\nCheers,\nDana' : 'Draft.' }));
    const out = await draftReply(request({ selfCritique: true, profile: { style: 'terse' } }), { chat, ipc: backEnd([]).ipc });
    expect(out).toBe('Better.\nCheers,');
    const critique = chat.mock.calls[1]![0];
    expect(critique.messages[0]!.content).toContain(" My writing style: terse. CHANGE THE WORDING ONLY");
    expect(critique.messages[1]!.content).toBe('Improve this so it sounds like me; fix anything off-voice, keep it complete:\n\n"""Draft."""');
  });

  it('lets a failure of the main request reach the caller and skips the critique of an empty draft', async () => {
    const failing = vi.fn(async () => { throw new Error('401 unauthorized'); });
    await expect(draftReply(request(), { chat: failing, ipc: backEnd([]).ipc })).rejects.toThrow('401');
    const empty = vi.fn(async () => ({ text: '' }));
    expect(await draftReply(request({ selfCritique: true }), { chat: empty, ipc: backEnd([]).ipc })).toBe('');
    expect(empty).toHaveBeenCalledTimes(1);
  });
});
