// The model the assistant writes with, as the user set it up, and one request to it: a system
// text and a user text under the name of the feature that asks.
import * as ipc from '../shared/ipc';
import { chat, isReady, type ChatFn } from './ai';

export interface WriterModel {
  chat: ChatFn;
  provider: string;
  model: string;
}

// The chosen provider and model, when the model can be reached (the relay, a provider that
// needs no key, or one with its key stored); none otherwise.
export async function writerModel(): Promise<WriterModel | null> {
  try {
    const provider = (await ipc.getSetting('ai_provider')) || 'relay';
    if (provider !== 'relay' && !(await isReady(provider))) return null;
    const model = (await ipc.getSetting('ai_model')) ?? '';
    return { chat, provider, model };
  } catch {
    return null;
  }
}

export interface Prompt {
  system: string;
  user: string;
}

// The answer's text.
export async function askModel(
  m: WriterModel,
  feature: string,
  prompt: Prompt,
  opts: { temperature: number; maxTokens: number },
): Promise<string> {
  const answer = await m.chat({
    provider: m.provider,
    model: m.model,
    feature,
    temperature: opts.temperature,
    maxTokens: opts.maxTokens,
    messages: [
      { role: 'system', content: prompt.system },
      { role: 'user', content: prompt.user },
    ],
  });
  return answer.text;
}
