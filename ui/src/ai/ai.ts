// The model-call client: every assistant feature reaches a model through `chat`, which
// names the calling feature and retries passing failures. Keys and provider requests live in
// the back end; the catalogue here is what the user chooses from.
import * as ipc from '../shared/ipc';
import { sleep as clockSleep } from '../shared/clock';
import type { ChatResponse as ChatAnswer } from '../shared/contract';

export interface ChatTurn {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

export interface ChatRequest {
  provider: string;
  model: string;
  messages: ChatTurn[];
  temperature?: number;
  maxTokens?: number;
  feature?: string;
}

// What the features read of a model's answer.
export type ChatResponse = Pick<ChatAnswer, 'text'>;

export type ChatFn = (req: ChatRequest) => Promise<ChatResponse>;

export interface ModelEntry {
  readonly id: string;
  readonly label: string;
}

export interface ProviderEntry {
  readonly id: string;
  readonly label: string;
  readonly wireFormat: string;
  readonly baseUrl: string;
  readonly needsKey: boolean;
  readonly keyHint: string;
  readonly models: readonly ModelEntry[];
}

const entry = (e: ProviderEntry): ProviderEntry => Object.freeze({ ...e, models: Object.freeze(e.models.map((m) => Object.freeze(m))) });

// In the order the assistant page lists them; a provider's first model is its default.
export type ProviderId = 'relay' | 'anthropic' | 'openai' | 'gemini' | 'deepseek' | 'openrouter' | 'ollama';

export const PROVIDERS: Readonly<Record<ProviderId, ProviderEntry>> = Object.freeze({
  relay: entry({
    id: 'relay',
    label: 'Quor Desk (managed AI)',
    wireFormat: 'relay',
    baseUrl: '/api/relay',
    needsKey: true,
    keyHint: 'Paste your Quor Desk access token — no API key needed',
    models: [{ id: 'quor-managed', label: 'Managed by Quor Desk' }],
  }),
  anthropic: entry({
    id: 'anthropic',
    label: 'Claude (Anthropic)',
    wireFormat: 'anthropic',
    baseUrl: 'https://api.anthropic.com/v1',
    needsKey: true,
    keyHint: 'https://console.anthropic.com → API keys',
    models: [
      { id: 'claude-opus-4-8', label: 'Claude Opus 4.8' },
      { id: 'claude-sonnet-4-6', label: 'Claude Sonnet 4.6' },
      { id: 'claude-haiku-4-5-20251001', label: 'Claude Haiku 4.5' },
    ],
  }),
  openai: entry({
    id: 'openai',
    label: 'OpenAI',
    wireFormat: 'openai',
    baseUrl: 'https://api.openai.com/v1',
    needsKey: true,
    keyHint: 'https://platform.openai.com → API keys',
    models: [
      { id: 'gpt-4.1', label: 'GPT-4.1' },
      { id: 'gpt-4.1-mini', label: 'GPT-4.1 mini' },
      { id: 'o4-mini', label: 'o4-mini (reasoning)' },
    ],
  }),
  gemini: entry({
    id: 'gemini',
    label: 'Gemini (Google)',
    wireFormat: 'gemini',
    baseUrl: 'https://generativelanguage.googleapis.com/v1beta',
    needsKey: true,
    keyHint: 'https://aistudio.google.com → Get API key',
    models: [
      { id: 'gemini-2.5-flash', label: 'Gemini 2.5 Flash' },
      { id: 'gemini-2.5-pro', label: 'Gemini 2.5 Pro' },
    ],
  }),
  deepseek: entry({
    id: 'deepseek',
    label: 'DeepSeek',
    wireFormat: 'openai',
    baseUrl: 'https://api.deepseek.com/v1',
    needsKey: true,
    keyHint: 'https://platform.deepseek.com → API keys',
    models: [
      { id: 'deepseek-chat', label: 'DeepSeek V3 (chat)' },
      { id: 'deepseek-reasoner', label: 'DeepSeek R1 (reasoner)' },
    ],
  }),
  openrouter: entry({
    id: 'openrouter',
    label: 'OpenRouter (any model)',
    wireFormat: 'openai',
    baseUrl: 'https://openrouter.ai/api/v1',
    needsKey: true,
    keyHint: 'https://openrouter.ai → Keys — one key, hundreds of models',
    models: [
      { id: 'anthropic/claude-sonnet-4.6', label: 'Claude Sonnet 4.6' },
      { id: 'google/gemini-2.5-flash', label: 'Gemini 2.5 Flash' },
      { id: 'meta-llama/llama-4-maverick', label: 'Llama 4 Maverick' },
    ],
  }),
  ollama: entry({
    id: 'ollama',
    label: 'Ollama (local, offline)',
    wireFormat: 'ollama',
    baseUrl: 'http://127.0.0.1:11434',
    needsKey: false,
    keyHint: 'Runs models on your machine — no key, fully private',
    models: [
      { id: 'llama3.2', label: 'Llama 3.2' },
      { id: 'qwen2.5', label: 'Qwen 2.5' },
    ],
  }),
});

export const PROVIDER_IDS: readonly ProviderId[] = Object.freeze(Object.keys(PROVIDERS) as ProviderId[]);

export function providerOf(id: string): ProviderEntry | undefined {
  return Object.hasOwn(PROVIDERS, id) ? PROVIDERS[id as ProviderId] : undefined;
}

export function defaultModel(provider: string): string {
  return providerOf(provider)?.models[0]?.id ?? '';
}

// The chosen model when there is one, else the provider's default.
export function modelFor(provider: string, model: string | null | undefined): string {
  const m = (model ?? '').trim();
  return m !== '' ? m : defaultModel(provider);
}

// Statuses as whole words only ("5030" is not a 503). Each pattern matches in one pass
// without nested repetition, so a long error text costs linear time.
const TRANSIENT_STATUS = /\b(?:429|500|502|503|504)\b/;
const TRANSIENT_WORDS = ['overload', 'unavailable', 'temporar', 'timeout', 'too many requests', 'try again'];
const RATE_LIMIT = /\brate.?limit/;

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

export function isTransient(e: unknown): boolean {
  const t = errorText(e).toLowerCase();
  return TRANSIENT_STATUS.test(t) || TRANSIENT_WORDS.some((w) => t.includes(w)) || RATE_LIMIT.test(t);
}

export const RETRY_ATTEMPTS = 3;
export const RETRY_STEP_MS = 600;

export interface ChatDeps {
  // `ai_chat`'s call; absent outside the desktop program.
  invoke?: (req: ChatRequest) => Promise<ChatResponse>;
  sleep: (ms: number) => Promise<void>;
}

export const NOT_DESKTOP_CHAT = 'AI is only available in the desktop app (the key lives in your OS keychain).';
export const NOT_DESKTOP_KEY = 'Desktop app required to store keys securely.';

export function makeChat(deps: ChatDeps): ChatFn {
  return async (req) => {
    const invoke = deps.invoke;
    if (!invoke) throw new Error(NOT_DESKTOP_CHAT);
    for (let attempt = 1; ; attempt++) {
      try {
        return await invoke(req);
      } catch (e) {
        if (attempt >= RETRY_ATTEMPTS || !isTransient(e)) throw e;
        await deps.sleep(RETRY_STEP_MS * attempt);
      }
    }
  };
}

const desktopInvoke = (req: ChatRequest) => ipc.aiChat(req);

export const chat: ChatFn = (req) =>
  makeChat({ invoke: ipc.isDesktop() ? desktopInvoke : undefined, sleep: (ms) => clockSleep(ms) })(req);

export function hasKey(provider: string): Promise<boolean> {
  if (!ipc.isDesktop()) return Promise.resolve(false);
  return ipc.aiHasKey(provider);
}

export async function setKey(provider: string, key: string): Promise<void> {
  if (!ipc.isDesktop()) throw new Error(NOT_DESKTOP_KEY);
  await ipc.aiSetKey(provider, key);
}

// Ready when the provider needs no key or one is stored; a failing check counts as no key.
export async function isReady(
  provider: string,
  check: (provider: string) => Promise<boolean> = hasKey,
): Promise<boolean> {
  const p = providerOf(provider);
  if (p && !p.needsKey) return true;
  try {
    return (await check(provider)) === true;
  } catch {
    return false;
  }
}

// The sentence shown when the assistant cannot reach the model or has no key.
export function aiUnavailableMessage(provider: string, agentName = 'QDesk', onAssistantPage = false): string {
  if (provider === 'relay') {
    return onAssistantPage
      ? `${agentName} couldn't reach the AI just now — check your connection, or confirm your plan is active above.`
      : `${agentName} couldn't reach the AI just now — check your connection, or open ${agentName}'s page to confirm your plan is active.`;
  }
  return onAssistantPage ? 'Add your API key above first.' : `Add your API key on the ${agentName} page first.`;
}
