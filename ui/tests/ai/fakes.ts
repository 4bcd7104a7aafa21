// A back end answering by command name, and a model that answers from a script; both record
// what they were asked.
import type { ChatRequest, ChatResponse } from '../../src/ai/ai';
import type { Invoke } from '../../src/ai/embeddings';
import type { SentSample } from '../../src/ai/voice';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBackEnd {
  invoke: Invoke;
  calls: { cmd: string; args: Record<string, unknown> }[];
  settings: Map<string, string>;
  called: (cmd: string) => { cmd: string; args: Record<string, unknown> }[];
}

export function backEnd(handlers: Record<string, Handler>, settings: Record<string, string> = {}): FakeBackEnd {
  const calls: FakeBackEnd['calls'] = [];
  const store = new Map(Object.entries(settings));
  const all: Record<string, Handler> = {
    get_setting: (a) => store.get(a.key as string) ?? null,
    set_setting: (a) => void store.set(a.key as string, a.value as string),
    ...handlers,
  };
  const invoke = (async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const h = all[cmd];
    if (!h) throw new Error(`unexpected command ${cmd}`);
    return h(args);
  }) as Invoke;
  return { invoke, calls, settings: store, called: (cmd) => calls.filter((c) => c.cmd === cmd) };
}

export function model(reply: (req: ChatRequest) => string | Error) {
  const requests: ChatRequest[] = [];
  const chat = async (req: ChatRequest): Promise<ChatResponse> => {
    requests.push(req);
    const r = reply(req);
    if (r instanceof Error) throw r;
    return { text: r };
  };
  return { chat, requests };
}

export const sample = (to: string, body: string, subject = 'Re: order'): SentSample => ({ to_addr: to, subject, body });

export const samples = (n: number) =>
  Array.from({ length: n }, (_, i) => sample(`buyer${i}@example.com`, `Hello, the pallets ship on day ${i}. Best, Ana`));
