#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/unicode_text.hpp"
#include "mail/content/message_content.hpp"
#include "lib/base64_text.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

FetchedAttachment att(std::string name, std::string mime, std::string_view bytes) {
  return {std::move(name), std::move(mime), bytes.size(), encode_base64(bytes)};
}

// Stands in for the extractor: "PDF:" + the bytes, and counts calls.
struct FakePdf {
  int calls = 0;
  std::function<std::optional<std::string>(std::string_view)> fn() {
    return [this](std::string_view b) -> std::optional<std::string> {
      ++calls;
      if (b == "broken") return std::nullopt;
      return "PDF:" + std::string(b);
    };
  }
};

TEST(AttachmentText, KindsNamesAndTrimming) {
  FakePdf pdf;
  EXPECT_EQ(attachment_text({att("notes.TXT", "application/octet-stream", "  hello  ")}, pdf.fn()),
            "\n\n[Attachment: notes.TXT]\nhello");
  EXPECT_EQ(attachment_text({att("a.png", "image/png", "x")}, pdf.fn()), "");
  EXPECT_EQ(attachment_text({att("report.PDF", "application/octet-stream", "p")}, pdf.fn()),
            "\n\n[Attachment: report.PDF]\nPDF:p");
  EXPECT_EQ(attachment_text({att("blank.txt", "text/plain", " \n\t ")}, pdf.fn()), "");
  // Text wins over the .pdf extension; the type test is case-sensitive.
  EXPECT_EQ(attachment_text({att("x.pdf", "text/plain", "t")}, pdf.fn()),
            "\n\n[Attachment: x.pdf]\nt");
  EXPECT_EQ(attachment_text({att("x", "TEXT/plain", "t")}, pdf.fn()), "");
  EXPECT_EQ(attachment_text({att("d.csv", "x/y", "a\xff")}, pdf.fn()),
            "\n\n[Attachment: d.csv]\na\xEF\xBF\xBD");
  EXPECT_EQ(
      attachment_text({att("f.pdf", "application/pdf", "broken"), att("g.md", "", "ok")}, pdf.fn()),
      "\n\n[Attachment: g.md]\nok");
  FetchedAttachment bad{"bad.txt", "text/plain", 3, "not base64!"};
  EXPECT_EQ(attachment_text({bad}, pdf.fn()), "");
}

TEST(AttachmentText, TheBoundStopsReadingAndCutsCharacters) {
  FakePdf pdf;
  const std::string big(50000, 'x');
  const std::string out = attachment_text(
      {att("a.txt", "text/plain", big), att("b.pdf", "application/pdf", "p")}, pdf.fn());
  EXPECT_EQ(code_point_count(out), kAttachmentTextLimit);
  EXPECT_EQ(out.find("b.pdf"), std::string::npos);
  EXPECT_EQ(pdf.calls, 0);

  // Under the bound the next PDF is still read, then the whole is cut by characters.
  const std::string euros = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "\xE2\x82\xAC";
    return s;
  }();
  const std::string cut = attachment_text(
      {att("a.txt", "text/plain", std::string(30000, 'y')), att("b.pdf", "application/pdf", euros)},
      pdf.fn());
  EXPECT_EQ(pdf.calls, 1);
  EXPECT_EQ(code_point_count(cut), kAttachmentTextLimit);
  EXPECT_NE(cut.find("[Attachment: b.pdf]"), std::string::npos);
}

// PDFs made here, read by the real extractor in a child (qd-invoke in its extraction mode).
class PdfChild : public ::testing::Test {
 protected:
  std::string make_pdf(const std::string& name, const std::vector<std::string>& pages) {
    std::string cmd = "/usr/bin/python3 " + std::string(QD_SOURCE_DIR) +
                      "/tests/support/make_pdf.py '" + (dir_.path() / name).string() + "'";
    for (const auto& p : pages) cmd += " '" + p + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read(name);
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_.path() / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path script(const std::string& name, const std::string& body) {
    const auto p = dir_.path() / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
  PdfExtractor extractor() {
    PdfExtractor ex;
    ex.program = std::filesystem::path(QD_BINARY_DIR) / "qd-invoke";
    return ex;
  }
  test::TempDir dir_;
};

TEST_F(PdfChild, ReadsTextPagesUpToTheLimit) {
  const std::string pdf = make_pdf("two.pdf", {"First page words", "Second page words"});
  auto text = extract_pdf_text(extractor(), pdf);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("First page words"), std::string::npos);
  EXPECT_NE(text->find("Second page words"), std::string::npos);

  PdfExtractor one = extractor();
  one.limits.max_pages = 1;
  auto first = extract_pdf_text(one, pdf);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->find("First page words"), std::string::npos);
  EXPECT_EQ(first->find("Second page words"), std::string::npos);
}

TEST_F(PdfChild, LockedBrokenAndOverLimitGiveNoText) {
  const std::string pdf = make_pdf("plain.pdf", {"Secret words"});
  const std::string cmd = "qpdf --encrypt user owner 256 -- '" +
                          (dir_.path() / "plain.pdf").string() + "' '" +
                          (dir_.path() / "locked.pdf").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_FALSE(extract_pdf_text(extractor(), read("locked.pdf")).has_value());
  EXPECT_FALSE(extract_pdf_text(extractor(), "%PDF-1.4 not really").has_value());

  PdfExtractor small = extractor();
  small.limits.max_input_bytes = pdf.size() - 1;
  EXPECT_FALSE(extract_pdf_text(small, pdf).has_value());

  PdfExtractor tight = extractor();
  tight.limits.max_memory_bytes = 8u << 20;
  EXPECT_FALSE(extract_pdf_text(tight, pdf).has_value());

  PdfExtractor hang = extractor();
  hang.program = script("hang.sh", "exec sleep 30");
  hang.limits.max_time = std::chrono::seconds(1);
  EXPECT_FALSE(extract_pdf_text(hang, pdf).has_value());

  PdfExtractor crash = extractor();
  crash.program = script("crash.sh", "echo partial; kill -SEGV $$");
  EXPECT_FALSE(extract_pdf_text(crash, pdf).has_value());

  // And the next file is read as usual.
  EXPECT_TRUE(extract_pdf_text(extractor(), pdf).has_value());
}

}  // namespace
}  // namespace qd
