// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  PROVIDERS,
  PROVIDER_IDS,
  isReady,
  isTransient,
  makeChat,
  modelFor,
  type ChatRequest,
  type ChatResponse,
} from '../../src/ai/ai';

const req: ChatRequest = { provider: 'openai', model: 'gpt-4.1', messages: [{ role: 'user', content: 'hi' }] };

// A client whose attempts fail with the given errors, then answer; it records each wait.
function scripted(failures: unknown[]) {
  const waits: number[] = [];
  let calls = 0;
  const chat = makeChat({
    invoke: async (): Promise<ChatResponse> => {
      calls++;
      if (calls <= failures.length) throw failures[calls - 1];
      return { text: 'ok' };
    },
    sleep: async (ms) => void waits.push(ms),
  });
  return { chat, waits, calls: () => calls };
}

describe('transient failures', () => {
  it.each([
    ['llm error: 503 Service Unavailable: busy', true],
    ['llm error: 429 Too Many Requests: slow down', true],
    ['llm error: 500 Internal Server Error', true],
    ['upstream 502', true],
    ['504', true],
    ['llm error: 401 Unauthorized: bad key', false],
    ['no credentials configured for openai', false],
    ['code 5030 returned', false],
    ['code 4290', false],
    ['HTTP503 glued to letters', false],
    ['the model is overloaded', true],
    ['Temporarily down', true],
    ['request timeout', true],
    ['please TRY AGAIN later', true],
    ['rate limit reached', true],
    ['ratelimit', true],
    ['rate-limit exceeded', true],
    ['rate  limit (two blanks)', false],
    ['the model returned an empty response', false],
    ['the first rate was fine, no limit', false],
  ])('%s → %s', (text, transient) => {
    expect(isTransient(new Error(text))).toBe(transient);
    expect(isTransient(text)).toBe(transient);
  });
});

describe('chat retry rule', () => {
  it('retries a 503 after 600 ms and 1,200 ms, then rethrows the third failure', async () => {
    const third = new Error('llm error: 503 Service Unavailable: third');
    const c = scripted([new Error('503 a'), new Error('503 b'), third]);
    await expect(c.chat(req)).rejects.toBe(third);
    expect(c.waits).toEqual([600, 1200]);
    expect(c.calls()).toBe(3);
  });

  it('answers from the attempt that succeeds', async () => {
    const c = scripted([new Error('429 Too Many Requests'), new Error('overloaded')]);
    await expect(c.chat(req)).resolves.toEqual({ text: 'ok' });
    expect(c.waits).toEqual([600, 1200]);
  });

  it.each([
    'llm error: 401 Unauthorized: invalid x-api-key',
    'no credentials configured for openai',
    'llm error: 400 Bad Request: code 5030',
  ])('does not retry %s', async (text) => {
    const c = scripted([new Error(text)]);
    await expect(c.chat(req)).rejects.toThrow(text);
    expect(c.waits).toEqual([]);
    expect(c.calls()).toBe(1);
  });

  it('fails without calling anything outside the desktop program', async () => {
    const chat = makeChat({ sleep: async () => {} });
    await expect(chat(req)).rejects.toThrow(
      'AI is only available in the desktop app (the key lives in your OS keychain).',
    );
  });
});

describe('catalogue and readiness', () => {
  it('lists the providers in order, each with a default model', () => {
    expect(PROVIDER_IDS).toEqual(['relay', 'anthropic', 'openai', 'gemini', 'deepseek', 'openrouter', 'ollama']);
    for (const id of PROVIDER_IDS) {
      expect(PROVIDERS[id].id).toBe(id);
      expect(PROVIDERS[id].models.length).toBeGreaterThan(0);
    }
    expect(Object.isFrozen(PROVIDERS.openai.models)).toBe(true);
  });

  it.each([
    ['gemini', '', 'gemini-2.5-flash'],
    ['relay', '', 'quor-managed'],
    ['relay', null, 'quor-managed'],
    ['openai', '  ', 'gpt-4.1'],
    ['openai', 'o4-mini', 'o4-mini'],
    ['nobody', '', ''],
  ])('%s with model %j sends %s', (provider, model, sent) => {
    expect(modelFor(provider, model)).toBe(sent);
  });

  it.each([
    ['ollama', false, true],
    ['openai', false, false],
    ['openai', true, true],
    ['relay', false, false],
    ['openai', 'throws', false],
    ['toString', false, false],
  ] as const)('%s with key %s → ready %s', async (provider, key, ready) => {
    let asked = 0;
    const check = async () => {
      asked++;
      if (key === 'throws') throw new Error('keyring locked');
      return key;
    };
    expect(await isReady(provider, check)).toBe(ready);
    expect(asked).toBe(provider === 'ollama' ? 0 : 1);
  });
});
