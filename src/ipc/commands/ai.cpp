// The model-call commands and the assistant's sent-mail sample: each argument struct beside
// its body.
#include "ipc/commands/ai.hpp"

#include "assistant/sent_sample.hpp"
#include "integrations/llm/chat.hpp"
#include "integrations/llm/embeddings.hpp"
#include "integrations/llm/relay_usage.hpp"
#include "ipc/bind_all.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd::ipc {

namespace {

// Binds the model calls and the sent-mail sample as async commands, whose bodies return tasks. The
// three model calls build a fresh context from the running App and the limits given at binding,
// then hand over to the llm functions. The sample needs the store instead, so it checks for a
// registered one before it makes its task.
struct ChatArgs {
  ChatRequest req;
  static constexpr auto args() { return std::tuple{arg("req", &ChatArgs::req)}; }
};

struct EmbedArgs {
  std::string provider;
  std::vector<std::string> texts;
  static constexpr auto args() {
    return std::tuple{arg("provider", &EmbedArgs::provider), arg("texts", &EmbedArgs::texts)};
  }
};

struct SampleArgs {
  std::int64_t limit = 0;
  // Left out or null gives none, which the body turns into false.
  std::optional<bool> random;
  static constexpr auto args() {
    return std::tuple{arg("limit", &SampleArgs::limit), arg("random", &SampleArgs::random)};
  }
};

llm::LlmContext llm_context(const App& app, const llm::LlmLimits& limits) {
  // The braces fill LlmContext by position, so the order here must follow its fields.
  return {app.credentials, app.endpoints.app_origin, app.endpoints.connect_to, limits};
}

}  // namespace

void bind_ai_commands_with(BodyRegistry& r, llm::LlmLimits limits, FetchRawMessage fetch) {
  r.async<ChatArgs>("ai_chat", [limits](Invocation& inv, const ChatArgs& a) {
    return llm::ai_chat(llm_context(*inv.app, limits), a.req);
  });
  r.async<EmbedArgs>("ai_embed", [limits](Invocation& inv, const EmbedArgs& a) {
    return llm::ai_embed(llm_context(*inv.app, limits), a.provider, a.texts);
  });
  r.async("ai_usage",
          [limits](Invocation& inv) { return llm::ai_usage(llm_context(*inv.app, limits)); });
  r.async<SampleArgs>(
      "tolvin_sent_sample",
      [fetch](Invocation& inv, const SampleArgs& a) -> rt::Task<Result<std::vector<SentSample>>> {
        // This lambda is a coroutine: inv, a and the captured fetch are not copied into its frame,
        // so they must still be alive while the body uses them.
        auto db = inv.app->db();
        // Ends the command before anything is given a null store handle.
        if (!db) co_return AppError::other("store not registered");
        // The task is made before it is awaited: its arguments' temporaries end first.
        auto task = sent_sample(
            db, fetch ? fetch : default_fetch_raw_message(inv.app->credentials, inv.app->db()),
            a.limit, a.random.value_or(false));
        auto samples = co_await std::move(task);
        co_return samples;
      });
}

void bind_ai_commands(BodyRegistry& r) {
  // An empty fetch makes the sample command build the default one on each call.
  bind_ai_commands_with(r, {}, {});
}

}  // namespace qd::ipc
