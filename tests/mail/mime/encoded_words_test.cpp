#include "mail/mime/encoded_words.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mail/mime/address_list.hpp"
#include "support/missing_tool.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

struct Row {
  const char* raw;
  const char* text;
  bool peer;  // Python's email package reads it the same way
};

// "Ερώτηση για τιμές χονδρικής" split after "χονδ", the first word padded.
constexpr const char* kGreek =
    "=?UTF-8?B?zpXPgc+Oz4TOt8+DzrcgzrPOuc6xIM+EzrnOvM6tz4Igz4fOv869zrQ=?= "
    "=?UTF-8?B?z4HOuc66zq7Pgg==?=";

const std::vector<Row>& rows() {
  static const std::vector<Row> k = {
      {"plain subject", "plain subject", true},
      // B words, the first one padded.
      {"=?utf-8?B?SGVsbG8=?= =?utf-8?B?IFdvcmxk?=", "Hello World", true},
      {kGreek,
       "\xCE\x95\xCF\x81\xCF\x8E\xCF\x84\xCE\xB7\xCF\x83\xCE\xB7 \xCE\xB3\xCE\xB9\xCE\xB1 "
       "\xCF\x84\xCE\xB9\xCE\xBC\xCE\xAD\xCF\x82 "
       "\xCF\x87\xCE\xBF\xCE\xBD\xCE\xB4\xCF\x81\xCE\xB9\xCE\xBA\xCE\xAE\xCF\x82",
       true},
      // Padding left out.
      {"=?utf-8?B?SGVsbG8?=", "Hello", true},
      {"=?utf-8?B?w6k?=", "\xC3\xA9", true},
      // Q words: "_" is a space, "=XX" a byte, lower-case hex too.
      {"=?iso-8859-1?Q?caf=E9_cr=e8me?=", "caf\xC3\xA9 cr\xC3\xA8me", true},
      // A character split across two words, Q and B.
      {"=?utf-8?Q?caf=C3?= =?utf-8?Q?=A9?=", "caf\xC3\xA9", true},
      {"=?utf-8?B?8J+Y?= =?utf-8?B?gA==?=", "\xF0\x9F\x98\x80", true},
      // White space (folding included) between words goes; text between them stays.
      {"=?utf-8?q?a?=  \r\n  =?utf-8?q?b?=", "ab", true},
      {"=?utf-8?q?a?= b =?utf-8?q?c?=", "a b c", true},
      {"plain =?utf-8?q?x?= tail", "plain x tail", true},
      {"a=?utf-8?q?x?=b", "axb", true},
      // Different charsets side by side, each converted on its own.
      {"=?iso-8859-1?q?caf=E9?= =?utf-8?q?_ok?=", "caf\xC3\xA9 ok", true},
      {"=?koi8-r?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
      // A language after the charset; an empty word.
      {"=?utf-8*en?q?hi?=", "hi", true},
      {"=?utf-8?q?"
       "?=x",
       "x", true},
      // Unknown charset: read as UTF-8.
      {"=?x-nonesuch?Q?abc?=", "abc", true},
      {"=?x-nonesuch?Q?=FF?=", "\xEF\xBF\xBD", false},
      // Malformed words stay as written.
      {"=?utf-8?X?abc?=", "=?utf-8?X?abc?=", true},
      {"=?utf-8?B?!!!?=", "=?utf-8?B?!!!?=", false},
      {"=?utf-8?B?SGVs=bG8?=", "=?utf-8?B?SGVs=bG8?=", false},
      {"=?utf-8?q?no end", "=?utf-8?q?no end", true},
      {"=??q?a?=", "=??q?a?=", false},
      {"50% =? off", "50% =? off", true},
      // An 8-bit header that is not UTF-8 keeps its letters.
      {"Gr\xFC\xDF"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       false},
  };
  return k;
}

TEST(EncodedWords, DecodeTable) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.raw);
    EXPECT_EQ(decode_header_text(r.raw), r.text);
  }
}

// Python's email package (Debian's /usr/bin/python3) reads the well-formed rows as we do.
TEST(EncodedWords, PythonReadsTheSame) {
  if (std::FILE* f = std::fopen("/usr/bin/python3", "r")) {
    std::fclose(f);
  } else {
    QD_MISSING_TOOL("/usr/bin/python3");
  }
  test::TempDir tmp;
  nlohmann::json in = nlohmann::json::array();
  std::vector<const Row*> asked;
  for (const Row& r : rows()) {
    if (!r.peer) continue;
    in.push_back(r.raw);
    asked.push_back(&r);
  }
  {
    std::ofstream(tmp.path() / "in.json") << in.dump();
    std::ofstream(tmp.path() / "peer.py")
        << "import json, sys\n"
           "from email.headerregistry import HeaderRegistry\n"
           "reg = HeaderRegistry()\n"
           "rows = json.load(open(sys.argv[1]))\n"
           "print(json.dumps([str(reg('subject', r)) for r in rows]))\n";
  }
  const std::string cmd = "/usr/bin/python3 '" + (tmp.path() / "peer.py").string() + "' '" +
                          (tmp.path() / "in.json").string() + "' > '" +
                          (tmp.path() / "out.json").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream out(tmp.path() / "out.json");
  const auto peer = nlohmann::json::parse(out);
  ASSERT_EQ(peer.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(asked[i]->raw);
    EXPECT_EQ(peer[i].get<std::string>(), asked[i]->text);
  }
}

// A structured value keeps its structure; each run of words becomes one word holding the
// text we decoded, which GMime's address parser then reads whole.
TEST(EncodedWords, NormalizedForStructuredHeaders) {
  EXPECT_EQ(normalize_encoded_words("a@example.com"), "a@example.com");
  EXPECT_EQ(normalize_encoded_words("=?utf-8?B?SGVsbG8=?= =?utf-8?B?IFdvcmxk?= <h@example.com>"),
            "=?UTF-8?B?SGVsbG8gV29ybGQ=?= <h@example.com>");
  EXPECT_EQ(normalize_encoded_words("x; name=\"=?utf-8?B?!!?=\""), "x; name=\"=?utf-8?B?!!?=\"");
  EXPECT_EQ(format_address_list(std::string(kGreek) + " <g@example.com>"),
            decode_header_text(kGreek) + " <g@example.com>");
}

}  // namespace
}  // namespace qd
