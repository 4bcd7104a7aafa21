// A back end answering by command name, and a model that answers from a script; both record
// what they were asked.
import type { ChatRequest, ChatResponse } from '../../src/ai/ai';
import type { Ipc } from '../../src/ai/embeddings';
import type { SentSample } from '../../src/ai/voice';
import { ipcOver } from '../shared/support';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBackEnd {
  // The page's wrappers over this back end (it becomes the window's bridge).
  ipc: Ipc;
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
  const ipc = ipcOver((cmd, args) => {
    calls.push({ cmd, args });
    const h = all[cmd];
    if (!h) throw new Error(`unexpected command ${cmd}`);
    return h(args);
  });
  return { ipc, calls, settings: store, called: (cmd) => calls.filter((c) => c.cmd === cmd) };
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
