import type { Answer } from '../shared/harness';

// The fake bridge's answers for a compose window whose model calls go to `chat`.
export function composeAnswers(chat: Answer, memories: unknown[] = []): Record<string, Answer> {
  return {
    client_log: () => null,
    get_setting: () => null,
    set_setting: () => null,
    list_accounts: () => [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 0 }],
    list_messages: () => [],
    list_todos: () => [],
    count_inbox_unread: () => 0,
    list_signatures: () => [],
    people: () => [],
    save_draft: () => 5,
    save_draft_changes: () => 5,
    ai_has_key: () => true,
    list_memories: () => memories,
    ai_chat: chat,
    record_tolvin_draft: () => 42,
    send_message: () => null,
    delete_draft: () => null,
  };
}
