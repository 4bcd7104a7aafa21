// Result records as the page reads them: keys in declared order, absent optionals as null.
#include <gtest/gtest.h>

#include "lib/record_reader.hpp"
#include "mail/mime/message_body.hpp"
#include "mail/sync/folder_counts.hpp"

namespace qd {
namespace {

// Lists of records are written to JSON and compared with the exact text, covering a missing
// optional, zero counts and an empty list.
TEST(ResultRecords, FolderCountsAndAttachmentsKeepTheirShape) {
  const std::vector<FolderInfo> folders = {{"INBOX", "inbox", "INBOX", 12, 3},
                                           {"Archive/2024", std::nullopt, "Archive/2024", 0, 0}};
  // Compared as text, because comparing parsed objects would not notice a change in key order.
  EXPECT_EQ(rec::write_record_list(folders).dump(),
            R"([{"name":"INBOX","kind":"inbox","key":"INBOX","total":12,"unread":3},)"
            R"({"name":"Archive/2024","kind":null,"key":"Archive/2024","total":0,"unread":0}])");

  const std::vector<FetchedAttachment> files = {{"notes.txt", "text/plain", 9, "bm90ZSB0ZXh0"}};
  EXPECT_EQ(rec::write_record_list(files).dump(),
            R"([{"filename":"notes.txt","mime":"text/plain","size":9,"data_b64":"bm90ZSB0ZXh0"}])");
  // No records must give an empty array, not null.
  EXPECT_EQ(rec::write_record_list(std::vector<FetchedAttachment>{}).dump(), "[]");
}

}  // namespace
}  // namespace qd
