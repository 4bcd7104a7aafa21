// The model-call client: every assistant feature reaches a model through `chat`.
// For now a single attempt through `ai_chat`; the catalogue and the retry rule come later.
import * as ipc from '../shared/ipc';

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

export interface ChatResponse {
  text: string;
  [k: string]: unknown;
}

export type ChatFn = (req: ChatRequest) => Promise<ChatResponse>;

export const chat: ChatFn = (req) => ipc.aiChat<ChatResponse>(req as unknown as Record<string, unknown>);

// The sentence shown when the assistant cannot reach the model or has no key.
export function aiUnavailableMessage(provider: string, agentName = 'QDesk', onAssistantPage = false): string {
  if (provider === 'relay') {
    return onAssistantPage
      ? `${agentName} couldn't reach the AI just now — check your connection, or confirm your plan is active above.`
      : `${agentName} couldn't reach the AI just now — check your connection, or open ${agentName}'s page to confirm your plan is active.`;
  }
  return onAssistantPage ? 'Add your API key above first.' : `Add your API key on the ${agentName} page first.`;
}
