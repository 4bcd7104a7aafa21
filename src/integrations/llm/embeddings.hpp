#pragma once
// Embedding vectors for a batch of texts, in one request to the provider.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/llm/provider_request.hpp"
#include "store/sqlite.hpp"

namespace qd::llm {

// The numbers of a JSON array as 32-bit floats; empty for a value that is no array. An element
// that is no number, or none a 32-bit float holds finitely, fails: a vector must not come
// back shorter or hold infinities.
Result<std::vector<float>> read_vector(const Json* v);

// The length of the vectors of the provider's embedding model (1536 for OpenAI's, 768 asked
// of Gemini's); none for a provider without one, or an unknown id.
std::optional<std::size_t> embedding_length(std::string_view provider);

// That length for the provider the user chose (the setting "ai_provider"); none while it has
// no embedding model (the relay, the default, has none).
Result<std::optional<std::size_t>> chosen_embedding_length(sql::Connection& c);

// One vector per text, in order; the empty list for no texts (no request is sent). An
// OpenAI-compatible answer places each vector by its "index"; a missing, repeated or
// out-of-range index fails the call, as does a vector of another length than the model's.
rt::Task<Result<std::vector<std::vector<float>>>> ai_embed(LlmContext ctx, std::string provider,
                                                           std::vector<std::string> texts);

}  // namespace qd::llm
