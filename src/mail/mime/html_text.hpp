#pragma once
// Plain text from HTML and HTML from plain text, for showing a body in the other form.
// Neither is a sanitiser: the reading view sanitises whatever HTML it shows.
#include <string>
#include <string_view>

namespace qd {

// Markup, comments and the content of head, script, style and title dropped; line breaks for
// br and block elements (p, div, li, tr, headings, ...); white space collapsed; character
// references decoded (numeric ones and the common named ones).
std::string html_to_text(std::string_view html);

// "<html><body>" + the text with "&", "<" and ">" escaped, LF written as "<br/>" and CR
// dropped + "</body></html>".
std::string text_to_html(std::string_view text);

}  // namespace qd
