import { describe, expect, it } from 'vitest';
import { prepareReplies, type PrepareDeps, type PrepareTarget } from '../../src/todos/prepare';
import type { ReplyDraftRequest } from '../../src/ai/drafting';
import type { MessageDto } from '../../src/mail/lists';
import { ipcOver } from '../shared/support';

const target = (uid: number): PrepareTarget => ({
  id: uid,
  key: `1:INBOX:${uid}`,
  account_id: 1,
  folder: 'INBOX',
  uid,
  message_id: `<m${uid}@example.com>`,
  address: `p${uid}@example.com`,
});

const message = (id: number): MessageDto => ({
  id,
  account_id: 1,
  folder: 'INBOX',
  uid: id,
  message_id: '',
  name: `P${id}`,
  from_addr: `p${id}@example.com`,
  subject: `Question ${id}`,
  snippet: '',
  date_ts: 0,
  seen: false,
  flagged: false,
  answered: false,
  has_attach: false,
  body_text: `Body ${id}`,
  body_html: null,
  to_addrs: '',
  cc: '',
  bcc: '',
});

// A run over fakes: `failing` uids make the drafting fail, `empty` ones draft nothing.
function harness(opts: { ready?: boolean; failing?: number[]; empty?: number[] } = {}) {
  const s = {
    saved: [] as Record<string, unknown>[],
    requests: [] as ReplyDraftRequest[],
    progress: [] as (readonly [number, number] | null)[],
    stored: new Map<string, string>(),
    toasts: [] as [string, string][],
    logs: [] as string[],
    profileReads: 0,
  };
  const invoke = (async (cmd: string, args?: Record<string, unknown>) => {
    if (cmd === 'save_auto_draft') return void s.saved.push(args!);
    throw new Error(`unexpected ${cmd}`);
  });
  const deps: PrepareDeps = {
    chat: async () => ({ text: '' }),
    ipc: ipcOver(invoke),
    draftReply: async (req) => {
      s.requests.push(req);
      const uid = Number(/Question (\d+)/.exec(req.threadText)![1]);
      if (opts.failing?.includes(uid)) throw new Error('llm error: 500');
      return opts.empty?.includes(uid) ? '  ' : `Dear P${uid}, yes.`;
    },
    ready: async () => opts.ready ?? true,
    getMessage: async (id) => message(id),
    threadText: (m) => `From: ${m.name}\nSubject: ${m.subject}\n\n${m.body_text}`,
    profile: async () => (s.profileReads++, { style: 'brief' }),
    knownFacts: async () => '  +44 20 0000 0000\n',
    provider: 'openai',
    model: 'gpt-4.1',
    senderName: 'Sam Lee',
    agentName: 'Iris',
    selfCritique: true,
    unavailableText: 'Add your API key on the Iris page first.',
    progress: (p) => s.progress.push(p),
    stored: (k, d) => s.stored.set(k, d),
    toast: (kind, text) => s.toasts.push([kind, text]),
    log: (l) => s.logs.push(l),
  };
  return { deps, s };
}

describe('preparing replies', () => {
  it('prepares the first six of nine, stores each and reports the count', async () => {
    const { deps, s } = harness();
    const nine = Array.from({ length: 9 }, (_, i) => target(i + 1));
    expect(await prepareReplies(nine, deps)).toBe(6);
    expect([...s.stored.keys()]).toEqual(nine.slice(0, 6).map((t) => t.key));
    expect(s.saved[0]).toEqual({
      accountId: 1,
      folder: 'INBOX',
      uid: 1,
      messageId: '<m1@example.com>',
      draftText: 'Dear P1, yes.',
    });
    expect(s.progress).toEqual([[1, 6], [2, 6], [3, 6], [4, 6], [5, 6], [6, 6], null]);
    expect(s.toasts).toEqual([['ok', 'Iris prepared 6 replies — open a to-do to review.']]);
    expect(s.profileReads).toBe(1);
    expect(s.requests[0]).toEqual({
      provider: 'openai',
      model: 'gpt-4.1',
      senderName: 'Sam Lee',
      agentName: 'Iris',
      profile: { style: 'brief' },
      threadText: 'From: P1\nSubject: Question 1\n\nBody 1',
      toList: ['p1@example.com'],
      selfCritique: true,
      knownFacts: '+44 20 0000 0000',
    });
  });

  it('logs a failed message and goes on; an empty draft is not stored', async () => {
    const { deps, s } = harness({ failing: [2], empty: [3] });
    expect(await prepareReplies([target(1), target(2), target(3), target(4)], deps)).toBe(4);
    expect([...s.stored.keys()]).toEqual(['1:INBOX:1', '1:INBOX:4']);
    expect(s.logs).toEqual(['DuriDeda: prepare reply — llm error: 500']);
    expect(s.toasts).toEqual([['ok', 'Iris prepared 4 replies — open a to-do to review.']]);
  });

  it.each([
    ['the assistant is not ready', { ready: false }, [target(1)], ['err', 'Add your API key on the Iris page first.']],
    ['nothing to prepare', {}, [], ['ok', 'Every to-do already has a prepared reply.']],
  ])('%s: one toast, nothing drafted', async (_what, opts, targets, toast) => {
    const { deps, s } = harness(opts);
    expect(await prepareReplies(targets, deps)).toBe(0);
    expect(s.toasts).toEqual([toast]);
    expect(s.requests).toEqual([]);
  });

  it('says "reply" for one', async () => {
    const { deps, s } = harness();
    await prepareReplies([target(1)], deps);
    expect(s.toasts).toEqual([['ok', 'Iris prepared 1 reply — open a to-do to review.']]);
  });
});
