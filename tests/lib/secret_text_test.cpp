// Secrets taken out of texts that quote a request, in each form a quote may write them.
#include "lib/secret_text.hpp"

#include <gtest/gtest.h>

#include "lib/base64_text.hpp"
#include "lib/json_depth.hpp"
#include "lib/json_errors.hpp"

namespace qd {
namespace {

TEST(SecretText, EveryWrittenFormIsHidden) {
  const std::string pw = "p\"w/\u00f6\\1 &";
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"raw " + pw + " end", "raw [hidden] end"},
      // JSON string escapes, with non-ASCII as is or as \u, "/" as is or escaped.
      {R"(json "p\"w/ö\\1 &")", R"(json "[hidden]")"},
      {R"(json "p\"w/\u00f6\\1 &")", R"(json "[hidden]")"},
      {R"(json "p\"w\/\u00f6\\1 &")", R"(json "[hidden]")"},
      // A request's JSON quoted inside the service's own JSON string.
      {R"(twice "{\"password\":\"p\\\"w/\u00f6\\\\1 &\"}")",
       R"(twice "{\"password\":\"[hidden]\"}")"},
      {R"(twice "p\\\"w/ö\\\\1 &")", R"(twice "[hidden]")"},
      {"form p%22w%2F%C3%B6%5C1%20%26", "form [hidden]"},
      {"both " + pw + " and " + pw, "both [hidden] and [hidden]"},
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(without_secrets(c.text, {"", pw}), c.shown);
  }
  EXPECT_EQ(without_secrets("key sk-1", {"sk-1"}, "[key]"), "key [key]");
  // A blank secret hides nothing; a secret inside the marker leaves it readable.
  EXPECT_EQ(without_secrets("a b", {" ", ""}), "a b");
  EXPECT_EQ(without_secrets("hid hid", {"hid"}), "[hidden] [hidden]");
}

// A key in the forms services write it back in: each is found whole and replaced once.
TEST(SecretText, EveryFormOfAKey) {
  const std::string key = "sk-Ab1x";
  const std::pair<std::string, std::string> cases[] = {
      {"sk-Ab1x", "as sent"},
      {"sk-ab1x", "lower-cased"},
      {"SK-AB1X", "upper-cased"},
      {"sk%2DAb1x", "\"-\" percent-encoded"},
      {"sk%2dAb1x", "in lower-case hex"},
      {R"(\u0073\u006b\u002d\u0041\u0062\u0031\u0078)", "every character \\u-escaped"},
      {R"(\\u0073k-Ab1x)", "\\u-escaped inside a JSON string"},
      {"&#115;k&#x2D;Ab1x", "HTML character references"},
      {"sk-A\r\nb1x", "split by a line break"},
      {"sk-\n  Ab1x", "folded"},
      {"%25%32%44", "nothing of it"},
  };
  for (const auto& [written, how] : cases) {
    SCOPED_TRACE(how);
    const std::string text = "key <" + written + "> refused";
    const std::string expected = how == std::string("nothing of it") ? text : "key <[key]> refused";
    EXPECT_EQ(without_secrets(text, {key}, "[key]"), expected);
  }
  // A password with blanks and symbols, form-encoded and HTML-escaped.
  const std::string pw = "a b+c&d<e>\"f'";
  EXPECT_EQ(without_secrets("pw=a+b%2Bc%26d%3Ce%3E%22f%27&x=1", {pw}), "pw=[hidden]&x=1");
  EXPECT_EQ(without_secrets("pw=a%20b%2bc%26d%3ce%3e%22f%27&x=1", {pw}), "pw=[hidden]&x=1");
  EXPECT_EQ(without_secrets("<i>a b+c&amp;d&lt;e&gt;&quot;f&#39;</i>", {pw}), "<i>[hidden]</i>");
}

// The whole answer is scrubbed before it is cut: a cut never falls inside a key, wherever
// the key stands around it.
TEST(SecretText, ScrubbedWholeBeforeTheCut) {
  const std::string key = "sk-proj-Q7x9LmP2vR4tZ8wK1nB6cD3fG5hJ0";
  for (std::size_t at = 100; at <= 140; ++at) {
    SCOPED_TRACE(at);
    const std::string lead(at, 'x');
    const std::string quoted = quoted_answer(lead + key + " is not valid", {key}, 120, "[key]");
    EXPECT_EQ(quoted, echoed_body(lead + "[key] is not valid", 120));
    // The key JSON-escaped in full: the same.
    const std::string escaped = R"(\u0073\u006b)" + key.substr(2);
    EXPECT_EQ(quoted_answer(lead + escaped + " is not valid", {key}, 120, "[key]"), quoted);
  }
}

// What the reading does not explain is not shown at all: the Base64 of a request holding the
// secret at any alignment and in either alphabet, a secret cut in two by something else than
// blanks, half of one. An answer that repeats nothing is shown as it came.
TEST(SecretText, TracesLeftWithholdTheAnswer) {
  const std::string pw = "Tr0ub4dor&3-horse";
  const std::string request = R"({"email":"me@x.test","password":"Tr0ub4dor&3-horse"})";
  std::string url_safe = encode_base64("ab" + request);
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  const std::pair<std::string, bool> cases[] = {
      {"bad request " + encode_base64(request), true},
      {"bad request " + encode_base64("a" + request), true},
      {"bad request " + encode_base64("ab" + request), true},
      {"bad request " + url_safe, true},
      {"bad request " + encode_base64("password=Tr0ub4dor%263-horse"), true},
      {"bad password Tr0ub4dor=\r\n&3-horse", true},
      {"starts Tr0ub4dor...", true},
      {"ends ub4dor&3-horse", true},
      {"Invalid login credentials", false},
      {"bad password [Tr0ub4dor&amp;3-horse]", false},  // found, so taken out
  };
  for (const auto& [body, withheld] : cases) {
    SCOPED_TRACE(body);
    const std::string shown = answer_quote(body, {pw, "anon-key"});
    if (withheld) {
      EXPECT_EQ(shown, kAnswerWithheld);
    } else {
      EXPECT_EQ(shown, without_secrets(body, {pw}));
      EXPECT_EQ(shown.find("ub4d"), std::string::npos);
    }
  }
  // Without a secret (or with blank ones) nothing is looked for.
  EXPECT_EQ(answer_quote("Tr0ub4dor", {"", "  "}), "Tr0ub4dor");
  // A long answer is cut after scrubbing, never inside a secret, well before its end.
  std::string huge(kCheckedAnswerBytes - kSecretFormBytes - 3, 'x');
  huge += pw + std::string(2 * kSecretFormBytes, 'y');
  const std::string cut = answer_quote(huge, {pw});
  EXPECT_EQ(cut, std::string(kCheckedAnswerBytes - kSecretFormBytes - 3, 'x') + "[hidden]");
}

// A reader's message about an answer that may repeat a secret keeps its words and the names
// of the fields it wanted, not a value it read.
TEST(SecretText, ReaderMessagesQuoteNothingRead) {
  const std::pair<std::string, std::string> cases[] = {
      {"syntax error while parsing value - invalid literal; last read: 'Bearer sk-1'",
       "syntax error while parsing value - invalid literal"},
      {"syntax error - invalid literal; last read: 'x'; expected end of input",
       "syntax error - invalid literal; expected end of input"},
      {"syntax error - invalid literal; last read: ''; expected ']'; expected x'",
       "syntax error - invalid literal"},
      {R"(invalid type: string "hunter2-…", expected i64)", "invalid type: string, expected i64"},
      {R"(invalid type: string "a\"b, expected x", expected u8)",
       "invalid type: string, expected u8"},
      {"invalid value: integer `12345678`, expected u16", "invalid value: integer, expected u16"},
      {"invalid type: floating point `1.5`, expected i64",
       "invalid type: floating point, expected i64"},
      {"missing field `refresh_token`", "missing field `refresh_token`"},
      {"duplicate field `plan`", "duplicate field `plan`"},
      {"invalid type: map, expected a string", "invalid type: map, expected a string"},
  };
  for (const auto& [message, unquoted] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(json_text::without_quoted_input(message), unquoted);
    EXPECT_EQ(reading_error(message, {"sk-1"}), unquoted);
    EXPECT_EQ(reading_error(message, {" "}), message);
  }
  // The parser's own words for an answer that is no JSON.
  const auto parsed = parse_json_bounded("Bearer sk-live-123 was refused");
  ASSERT_FALSE(parsed.ok());
  const std::string text = reading_error(parsed.error().text, {"sk-live-123"});
  EXPECT_EQ(text.find("Bearer"), std::string::npos) << text;
  EXPECT_NE(text.find("invalid literal"), std::string::npos) << text;
}

}  // namespace
}  // namespace qd
