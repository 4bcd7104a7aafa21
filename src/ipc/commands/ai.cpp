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
  std::optional<bool> random;
  static constexpr auto args() {
    return std::tuple{arg("limit", &SampleArgs::limit), arg("random", &SampleArgs::random)};
  }
};

llm::LlmContext llm_context(const App& app, const llm::LlmLimits& limits) {
  return {app.credentials, app.endpoints.app_origin, app.endpoints.connect_to, limits};
}

}  // namespace

void bind_ai_commands_with(BodyRegistry& r, llm::LlmLimits limits, FetchRawMessage fetch) {
  r.async<ChatArgs>("ai_chat",
                    [limits](Invocation& inv, const ChatArgs& a) -> rt::Task<Result<OJson>> {
                      auto task = llm::ai_chat(llm_context(*inv.app, limits), a.req);
                      auto answer = co_await std::move(task);
                      if (!answer) co_return std::move(answer).error();
                      co_return rec::write_record(*answer);
                    });
  r.async<EmbedArgs>(
      "ai_embed", [limits](Invocation& inv, const EmbedArgs& a) -> rt::Task<Result<OJson>> {
        auto task = llm::ai_embed(llm_context(*inv.app, limits), a.provider, a.texts);
        auto vectors = co_await std::move(task);
        if (!vectors) co_return std::move(vectors).error();
        co_return llm::vectors_json(*vectors);
      });
  r.async("ai_usage", [limits](Invocation& inv) -> rt::Task<Result<OJson>> {
    auto task = llm::ai_usage(llm_context(*inv.app, limits));
    auto usage = co_await std::move(task);
    if (!usage) co_return std::move(usage).error();
    co_return rec::write_record(*usage);
  });
  r.async<SampleArgs>(
      "tolvin_sent_sample",
      [fetch](Invocation& inv, const SampleArgs& a) -> rt::Task<Result<OJson>> {
        auto db = inv.app->db();
        if (!db) co_return AppError::other("store not registered");
        auto task = sent_sample(
            db, fetch ? fetch : default_fetch_raw_message(inv.app->credentials, inv.app->db()),
            a.limit, a.random.value_or(false));
        auto samples = co_await std::move(task);
        if (!samples) co_return std::move(samples).error();
        co_return rec::write_record_list(*samples);
      });
}

void bind_ai_commands(BodyRegistry& r) {
  bind_ai_commands_with(r, {}, {});
}

}  // namespace qd::ipc
