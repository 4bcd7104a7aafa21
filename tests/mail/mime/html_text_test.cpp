/*
 * Pins the conversions between plain text and HTML: text_to_html escapes markup characters and
 * turns line ends into breaks, while html_to_text drops tags, comments and the contents of head,
 * style and script, and rebuilds the line layout from the block tags.
 */
#include "mail/mime/html_text.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(TextToHtml, EscapesMarkupCharacters) {
  EXPECT_EQ(text_to_html("a < b\nc"), "<html><body>a &lt; b<br/>c</body></html>");
  EXPECT_EQ(text_to_html("a < b\r\nc"), "<html><body>a &lt; b<br/>c</body></html>");
  // Typed entities show as typed.
  EXPECT_EQ(text_to_html("&lt; &copy; x>y"),
            "<html><body>&amp;lt; &amp;copy; x&gt;y</body></html>");
}

TEST(HtmlToText, Cases) {
  struct Row {
    const char* html;
    const char* text;
  };
  // Entities are decoded once, so &amp;amp; gives &amp; and not a bare ampersand. An unknown name
  // stays as typed, and code point 0 becomes U+FFFD.
  const Row rows[] = {
      {"<p>one</p><p>two</p>", "one\n\ntwo"},
      {"a<br>b<br/><br />c", "a\nb\n\nc"},
      {"<div>x</div><div>y</div>", "x\ny"},
      {"  many   \n spaces ", "many spaces"},
      {"<HEAD><TITLE>t</TITLE></HEAD>body", "body"},
      {"<style>a{}</style><SCRIPT>if (a<b) x()</SCRIPT>ok", "ok"},
      {"&lt;tag&gt; &amp;amp; &#65;&#x42; &unknown; &#0;", "<tag> &amp; AB &unknown; \xEF\xBF\xBD"},
      {"a <b>bold</b> word", "a bold word"},
      {"1 < 2", "1 < 2"},
      {"<a href=\"x>y\">link</a>", "link"},
      {"<!-- never closed", ""},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "a b"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.html);
    EXPECT_EQ(html_to_text(r.html), r.text);
  }
}

}  // namespace
}  // namespace qd
