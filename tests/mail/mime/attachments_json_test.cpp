/*
 * Pins how attachment lists are read from JSON text and written back. Reading is all or nothing:
 * one bad element makes the whole text an error, which attachments_or_empty turns into an empty
 * list. Writing gives compact text that the reader takes back, with each element laid out as the
 * single-record writer lays it out. The last test checks that same record writer on a note.
 */
#include "mail/mime/attachments_json.hpp"

#include <gtest/gtest.h>

#include "lib/record_codecs.hpp"

namespace qd {
namespace {

TEST(AttachmentsJson, UnreadableTextsGiveNoAttachments) {
  // The fifth row has one complete element before an incomplete one, and still gives nothing.
  const char* cases[] = {
      "",
      "null",
      "{}",
      R"([{"filename":"a.pdf"}])",
      R"([{"filename":"a.pdf","mime":"application/pdf","data_b64":"QQ=="},{"filename":"b"}])",
      R"([{"filename":1,"mime":"m","data_b64":"d"}])",
      R"([{"filename":"a","filename":"b","mime":"m","data_b64":"d"}])",
      R"([] x)",
      "not json",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_attachments_json(text);
    EXPECT_FALSE(parsed.ok());
    EXPECT_TRUE(attachments_or_empty(std::move(parsed)).empty());
  }
}

TEST(AttachmentsJson, ReadsCompleteElementsInOrder) {
  auto empty = parse_attachments_json(" [] ");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // An element may be an object, where the unknown key size is skipped, or an array whose values
  // are taken by position.
  auto two = parse_attachments_json(
      R"([{"size":12,"filename":"a.pdf","mime":"application/pdf","data_b64":"QQ=="},)"
      R"(["b.txt","text/plain","Qg=="]])");
  ASSERT_TRUE(two.ok()) << two.error().text;
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].filename, "a.pdf");
  EXPECT_EQ((*two)[0].data_b64, "QQ==");
  EXPECT_EQ((*two)[1].mime, "text/plain");
}

TEST(AttachmentsJson, DuplicateFieldIsNamed) {
  auto r = parse_attachments_json(R"([{"filename":"a","mime":"m","mime":"n","data_b64":"d"}])");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "duplicate field `mime`");
  // A repeated key the record does not know is skipped like any unknown key.
  EXPECT_TRUE(
      parse_attachments_json(R"([{"x":1,"x":2,"filename":"a","mime":"m","data_b64":"d"}])").ok());
}

TEST(AttachmentsJson, WritesCompactWithKeysInOrderAndReadsBack) {
  std::vector<AttachmentInput> list{{"r\u00e9sum\u00e9 \"1\".pdf", "application/pdf", "QUJD"}};
  const std::string text = attachments_to_json(list);
  EXPECT_EQ(text,
            "[{\"filename\":\"r\u00e9sum\u00e9 \\\"1\\\".pdf\",\"mime\":\"application/pdf\","
            "\"data_b64\":\"QUJD\"}]");
  EXPECT_EQ(attachments_to_json({}), "[]");
  auto back = parse_attachments_json(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)[0].filename, list[0].filename);
  // Cutting the two brackets off the one-element list leaves exactly the record.
  EXPECT_EQ(rec::write_record(list[0]).dump(), text.substr(1, text.size() - 2));
}

TEST(JoplinNoteWriter, FiveFieldsInOrder) {
  // The empty body is still written, and the time goes out as a number.
  JoplinNote n{"n1", "Title", "f1", 1700000000123, ""};
  EXPECT_EQ(
      rec::write_record(n).dump(),
      R"({"id":"n1","title":"Title","parent_id":"f1","updated_time":1700000000123,"body":""})");
}

}  // namespace
}  // namespace qd
