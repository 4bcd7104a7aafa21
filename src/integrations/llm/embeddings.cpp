/*
 * Requests embedding vectors for a batch of texts and makes sure that each text gets exactly one.
 * ai_embed resolves the endpoint and key, embed_request builds one of two body shapes, and
 * place_vectors puts each answered vector into its text's slot, with read_vector converting the
 * numbers. A batch succeeds as a whole or fails as a whole. The length constants serve both the
 * check of the answers and embedding_length, which needs no request, so the two cannot disagree.
 */
#include "integrations/llm/embeddings.hpp"

#include <cmath>

#include "integrations/llm/answer_paths.hpp"
#include "lib/record_reader.hpp"
#include "store/settings.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd::llm {

namespace {

// A change of model has to go together with kOpenAiDimensions, or place_vectors refuses the
// answers.
constexpr const char* kOpenAiModel = "text-embedding-3-small";
// The "models/" prefix belongs to the body's member; the URL in embed_request spells the model's
// name out again, so both must change together.
constexpr const char* kGeminiModel = "models/gemini-embedding-001";
// The models' vector lengths: Gemini's as asked for, OpenAI's model's own.
constexpr std::size_t kGeminiDimensions = 768;
constexpr std::size_t kOpenAiDimensions = 1536;
// A batch of long vectors is a large answer; the caller sizes its batches.
constexpr std::size_t kMaxAnswerBytes = 64u << 20;

net::HttpRequest embed_request(const LlmContext& ctx, const ProviderEndpoint& endpoint,
                               const std::string& key, const std::vector<std::string>& texts) {
  OJson body = OJson::object();
  net::HttpRequest req;
  if (endpoint.kind == WireKind::Gemini) {
    // Gemini's batch call takes one complete request object per text, each repeating the model and
    // the length. The other shape takes the texts as a plain array of strings.
    OJson requests = OJson::array();
    for (const auto& t : texts) {
      OJson part = OJson::object();
      part["text"] = t;
      OJson one = OJson::object();
      one["model"] = kGeminiModel;
      one["content"] = OJson{{"parts", OJson::array({part})}};
      one["outputDimensionality"] = kGeminiDimensions;
      requests.push_back(std::move(one));
    }
    body["requests"] = std::move(requests);
    req = provider_http_request(ctx,
                                endpoint.base + "/models/gemini-embedding-001:batchEmbedContents",
                                {{"x-goog-api-key", key}}, &body, ctx.limits.embed);
  } else {
    body["input"] = texts;
    body["model"] = kOpenAiModel;
    req = provider_http_request(ctx, endpoint.base + "/embeddings",
                                {{"authorization", "Bearer " + key}}, &body, ctx.limits.embed);
  }
  // Set after the branches because each of them assigns a whole new request, which would overwrite
  // an earlier value.
  req.limits.max_body = kMaxAnswerBytes;
  return req;
}

constexpr const char* kIncomplete = "provider returned an incomplete embedding batch";
constexpr const char* kNotFinite =
    "provider returned an embedding value that is not a finite number";
constexpr const char* kBadIndex =
    "provider returned an embedding batch with a missing, repeated or out-of-range index";

// Where each answered vector goes: the element's own "index" for an OpenAI-compatible answer
// (the order of the array is not promised), the order of the array for Gemini's.
Result<std::size_t> slot_of(const Json& element, std::size_t position, bool gemini,
                            std::size_t count) {
  // In range without a check, as place_vectors has already compared the list's size with the
  // count.
  if (gemini) return position;
  const auto index = count_at(member(&element, "index"));
  // For three texts the indexes 0, 1 and 2 pass, and 3 is refused.
  if (!index || *index >= count) return AppError::llm(kBadIndex);
  return static_cast<std::size_t>(*index);
}

Result<std::vector<std::vector<float>>> place_vectors(const Json& list, bool gemini,
                                                      std::size_t count) {
  // With as many elements as slots and no slot used twice, every slot ends up filled, so no later
  // search for gaps is needed. For two texts, indexes 1 and 0 are put back in order, while 0 and 0
  // fail at the second element.
  if (list.size() != count) return AppError::llm(kIncomplete);
  std::vector<std::vector<float>> vectors(count);
  std::vector<bool> placed(count, false);
  std::size_t position = 0;
  for (const auto& e : list) {
    QD_TRY_ASSIGN(const std::size_t slot, slot_of(e, position++, gemini, count));
    if (placed[slot]) return AppError::llm(kBadIndex);
    placed[slot] = true;
    QD_TRY_ASSIGN(vectors[slot], read_vector(member(&e, gemini ? "values" : "embedding")));
    // read_vector gives an empty vector for a member that is absent or no array, so such an
    // element is caught here.
    if (vectors[slot].empty()) return AppError::llm(kIncomplete);
  }
  // A batch of one wrong length is as unusable as a mixed one: it is never compared with the
  // vectors stored before it.
  const std::size_t length = gemini ? kGeminiDimensions : kOpenAiDimensions;
  for (const auto& v : vectors)
    if (v.size() != length)
      return AppError::llm("provider returned a vector of length " + std::to_string(v.size()) +
                           ", not the model's " + std::to_string(length));
  return vectors;
}

}  // namespace

std::optional<std::size_t> embedding_length(std::string_view provider) {
  // Only the kind is read from this endpoint, so an empty origin will do.
  auto endpoint = provider_endpoint(provider, "");
  if (!endpoint) return std::nullopt;
  if (endpoint->kind == WireKind::Gemini) return kGeminiDimensions;
  if (endpoint->kind == WireKind::OpenAiCompatible) return kOpenAiDimensions;
  return std::nullopt;
}

Result<std::optional<std::size_t>> chosen_embedding_length(sql::Connection& c) {
  QD_TRY_ASSIGN(const auto provider, read_setting(c, "ai_provider"));
  // A setting that was never stored is a success without a length; only a failed read is an error.
  if (!provider) return std::optional<std::size_t>();
  return embedding_length(*provider);
}

Result<std::vector<float>> read_vector(const Json* v) {
  std::vector<float> out;
  if (!v || !v->is_array()) return out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_number()) return AppError::llm(kNotFinite);
    auto f = rec::read_f32(e);
    // A number may be valid JSON and still not fit: 1e39 lies above the largest 32-bit float,
    // about 3.4e38.
    if (!f || !std::isfinite(*f)) return AppError::llm(kNotFinite);
    out.push_back(*f);
  }
  return out;
}

rt::Task<Result<std::vector<std::vector<float>>>> ai_embed(LlmContext ctx, std::string provider,
                                                           std::vector<std::string> texts) {
  auto endpoint = provider_endpoint(provider, ctx.app_origin);
  if (!endpoint) co_return std::move(endpoint).error();
  auto reading = key_for(ctx.credentials, endpoint->needs_key, provider);
  auto key = co_await std::move(reading);
  if (!key) co_return std::move(key).error();
  // Comes after the endpoint and key checks, so an empty batch still fails for an unknown provider
  // or a missing key.
  if (texts.empty()) co_return std::vector<std::vector<float>>{};
  if (endpoint->kind != WireKind::OpenAiCompatible && endpoint->kind != WireKind::Gemini)
    co_return AppError::llm(provider + " has no embedding model");

  const bool gemini = endpoint->kind == WireKind::Gemini;
  auto sending = send_provider_request(embed_request(ctx, *endpoint, *key, texts), *key);
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::move(answer).error();
  // Points into `answer`, which therefore has to stay alive until place_vectors has read the list.
  const Json* list = member(&*answer, gemini ? "embeddings" : "data");
  if (!list || !list->is_array())
    co_return AppError::llm(gemini ? "no embeddings in batch response"
                                   : "no data in embeddings response");
  co_return place_vectors(*list, gemini, texts.size());
}

}  // namespace qd::llm
