#pragma once
// The model-call commands and the sent-mail sample: bound with the time limits and the fetch
// to use, so tests can hand in short limits and their own server.
#include "integrations/llm/providers.hpp"
#include "ipc/command_args.hpp"
#include "mail/content/message_content.hpp"

namespace qd::ipc {

// An empty `fetch` stands for the IMAP fetch with the invoking program's credential store.
void bind_ai_commands_with(BodyRegistry& r, llm::LlmLimits limits, FetchRawMessage fetch);

}  // namespace qd::ipc
