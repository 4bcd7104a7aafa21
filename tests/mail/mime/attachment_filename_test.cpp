// Attachment names from other people's mail, made into one safe file name.
#include "mail/mime/attachment_filename.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

struct NameCase {
  std::string in;
  std::string out;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.in);
}

class AttachmentFilename : public ::testing::TestWithParam<NameCase> {};

TEST_P(AttachmentFilename, Sanitised) {
  EXPECT_EQ(sanitize_attachment_filename(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Names, AttachmentFilename,
    ::testing::Values(
        NameCase{"price list.pdf", "price list.pdf"},
        NameCase{"Angebot Fliesen – März.xlsx", "Angebot Fliesen – März.xlsx"},
        // Path separators and the characters Windows forbids never survive.
        NameCase{"../../.bashrc", "_.._.bashrc"}, NameCase{"/etc/passwd", "_etc_passwd"},
        NameCase{"C:\\Users\\x\\evil.exe", "C__Users_x_evil.exe"},
        NameCase{"a*b?c\"d<e>f|g:h", "a_b_c_d_e_f_g_h"},
        // Control characters, C0 and C1 (U+0085 included), and DEL.
        NameCase{std::string("a\nb\tc\rd") + '\0' + "e", "a_b_c_d_e"},
        NameCase{"x\x7fy\xc2\x85z\xc2\x9f", "x_y_z_"},
        // Direction controls: "\u202Egnp.exe" would read as "exe.png".
        NameCase{"\u202Egnp.exe", "_gnp.exe"},
        NameCase{"a\u200Eb\u200Fc\u202Ad\u202Be\u202Cf\u202Dg.txt", "a_b_c_d_e_f_g.txt"},
        NameCase{"\u2066x\u2067y\u2068z\u2069.pdf", "_x_y_z_.pdf"},
        NameCase{"\u061Cgnp.exe", "_gnp.exe"},
        // Zero-width characters go: what is left reads as it looks.
        NameCase{"invoice.pdf\u200B\u200C\u200D.exe", "invoice.pdf.exe"},
        NameCase{"a\u2060b\u2061c\u2062d\u2063e\u2064f\uFEFFg\u180Eh.txt", "abcdefgh.txt"},
        NameCase{"\uFEFF\u200B", "attachment"}, NameCase{"\u200B report.pdf", "report.pdf"},
        // Every other format character goes too, by its class, and so do the blank fillers.
        NameCase{"in\u00ADvoice.pdf", "invoice.pdf"},
        NameCase{"a\u034Fb\u115Fc\u1160d\u3164e\uFFA0f\u2800g.txt", "abcdefg.txt"},
        NameCase{"\u3164\u3164.exe", "exe"}, NameCase{"\u115F", "attachment"},
        NameCase{"\uFFF9note\uFFFAgloss\uFFFB.pdf", "notegloss.pdf"},
        NameCase{"report\U000E0041\U000E0001\U000E007F.pdf", "report.pdf"},
        NameCase{"x\u206Ay\u206Fz\u2061\U0001BCA0.pdf", "xyz.pdf"},
        NameCase{"\u0600\u06DDscan.pdf", "scan.pdf"},
        // Line and paragraph separators would split the name's line in two, like a newline.
        NameCase{"report\u2028.exe\u2029.pdf", "report_.exe_.pdf"},
        // Neighbours of the classes stay: other spaces, unassigned code points, the
        // variation selector an emoji needs, a visible Hangul letter.
        NameCase{"\u061Bx\u061Dy\u200Az\u202Fz\u2065\uFEFE\u2801\u3165.pdf",
                 "\u061Bx\u061Dy\u200Az\u202Fz\u2065\uFEFE\u2801\u3165.pdf"},
        // Names in any script stay as they are.
        NameCase{"Résumé.pdf", "Résumé.pdf"}, NameCase{"договор.docx", "договор.docx"},
        NameCase{"報告書.xlsx", "報告書.xlsx"}, NameCase{"보고서.hwp", "보고서.hwp"},
        NameCase{"تقرير.pdf", "تقرير.pdf"}, NameCase{"❤\uFE0F.png", "❤\uFE0F.png"},
        // An emoji sequence loses its joiners and tags: its parts stay, side by side.
        NameCase{"👨\u200D👩\u200D👧 family.jpg", "👨👩👧 family.jpg"},
        NameCase{"🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F.png",
                 "🏴.png"},
        // A run of blanks keeps its first, whatever their widths: the extension stays in
        // sight. Characters dropped inside a run do not end it; a replaced one does.
        NameCase{"invoice.pdf" + std::string(40, ' ') + ".exe", "invoice.pdf .exe"},
        NameCase{"invoice.pdf\u00A0\u2003\u3000\u205F\u1680\u202F \u2000.exe",
                 "invoice.pdf\u00A0.exe"},
        NameCase{"a \u200B \u00AD\u3164 b.txt", "a b.txt"},
        NameCase{"a \t b  c.txt", "a _ b c.txt"},
        // White space (Unicode too) and full stops are trimmed from both ends, in any mix.
        NameCase{"  report.pdf  ", "report.pdf"},
        NameCase{"\xc2\xa0\xe3\x80\x80report.pdf\xe2\x80\x83", "report.pdf"},
        NameCase{"report.pdf" + std::string(30, ' '), "report.pdf"},
        NameCase{"...hidden...", "hidden"}, NameCase{" . name . ", "name"},
        NameCase{"\u3000.\u2003. .bashrc", "bashrc"}, NameCase{"a. b .c", "a. b .c"},
        // Nothing left: a fixed name.
        NameCase{"", "attachment"}, NameCase{"   ", "attachment"}, NameCase{".", "attachment"},
        NameCase{"..", "attachment"}, NameCase{" ... ", "attachment"}, NameCase{"\n", "_"},
        // Malformed UTF-8 stays text.
        NameCase{"bad\xff\xfe.txt", "bad\xef\xbf\xbd\xef\xbf\xbd.txt"}));

}  // namespace
}  // namespace qd
