#pragma once
// Keeping a request's secrets (password, tokens, keys) out of the texts its answer brings
// back: a service that echoes the request in its error would otherwise put them into error
// messages and the debug log.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/unicode_text.hpp"

namespace qd {

// The text with every written form of each secret replaced by `shown`. Text and secret are
// compared as read back: percent escapes (either case) and "+" decoded, JSON escapes (also
// \uXXXX) and HTML character references decoded, again while that changes the text (a quote
// inside a quote), white space dropped, ASCII letters compared without regard to case. So a
// secret as sent, JSON-, \u- or HTML-escaped, percent- or form-encoded, lower-cased or split by
// line breaks is found. A blank secret hides nothing.
std::string without_secrets(std::string_view text, const std::vector<std::string>& secrets,
                            std::string_view shown = "[hidden]");

// Shown instead of an answer that may still hold a secret.
inline constexpr std::string_view kAnswerWithheld = "[answer not shown: it repeats the request]";
// A longer answer is read back over this many bytes, and kept to what comes before the last
// kSecretFormBytes of them (a secret there is taken out whole): no written form of a secret
// is expected to be longer.
inline constexpr std::size_t kCheckedAnswerBytes = 1u << 20;
inline constexpr std::size_t kSecretFormBytes = 64u << 10;

// What an error or a log line may show of an answer to a request that carried `secrets`: the
// whole text with the secrets taken out; or only kAnswerWithheld when a trace is left that
// the reading above does not explain (a run of a secret's characters, half of it or 12 at
// most, or the Base64 of a form the request carried it in). With no secret that is not
// blank, the text as it is.
std::string answer_quote(std::string_view body, const std::vector<std::string>& secrets,
                         std::string_view shown = "[hidden]");

// answer_quote cut to its first `n` characters: the whole answer is scrubbed before the cut,
// so no cut falls inside a secret.
std::string quoted_answer(std::string_view body, const std::vector<std::string>& secrets,
                          std::size_t n = kEchoedBodyCodePoints,
                          std::string_view shown = "[hidden]");

// A reader's message about an answer to such a request: without what it quotes of the answer
// (json_text::without_quoted_input) when a secret that is not blank was sent.
std::string reading_error(std::string_view message, const std::vector<std::string>& secrets);

}  // namespace qd
