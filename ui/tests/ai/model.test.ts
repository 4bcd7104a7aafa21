import { describe, expect, it } from 'vitest';
import { writerModel } from '../../src/ai/model';
import { fakeBridge } from '../shared/support';

describe('the model the writers use', () => {
  it.each([
    ['the relay, whose token is checked when it is used', 'relay', false, 'relay'],
    ['Ollama, which needs no key', 'ollama', false, 'ollama'],
    ['a provider with its key stored', 'openai', true, 'openai'],
    ['a provider without its key', 'openai', false, null],
  ] as const)('%s', async (_n, provider, stored, want) => {
    fakeBridge({
      get_setting: (a) => (a.key === 'ai_provider' ? provider : 'some-model'),
      ai_has_key: () => stored,
    });
    expect((await writerModel())?.provider ?? null).toBe(want);
  });
});
