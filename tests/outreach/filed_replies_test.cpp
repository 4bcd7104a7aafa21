/*
 * Checks which folders of a mail account's listing are searched for replies that a rule or a
 * person filed away. Each case builds a listing, passes it to filed_reply_folders and compares the
 * names that come back, in listing order. The inbox, the sent and drafts folders and folders that
 * can't be opened drop out, while trash and junk stay in.
 */
#include "outreach/filed_replies.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

imap::Folder listed(std::string name, std::vector<std::string> attributes = {}) {
  imap::Folder f;
  f.name = std::move(name);
  f.delimiter = "/";
  for (const auto& a : attributes) {
    // The kind comes from the server's mark alone, so an unmarked "Sent" keeps the default kind
    // and must be recognised by its name.
    if (a == "\\Sent") f.kind = imap::FolderKind::Sent;
    if (a == "\\Drafts") f.kind = imap::FolderKind::Drafts;
    if (a == "\\Trash") f.kind = imap::FolderKind::Trash;
    if (a == "\\Junk") f.kind = imap::FolderKind::Junk;
  }
  if (f.name == "INBOX") f.kind = imap::FolderKind::Inbox;
  // Moved last, because the loop above still reads the attributes.
  f.attributes = std::move(attributes);
  return f;
}

TEST(FiledReplies, TheFoldersAFiledReplyMayBeIn) {
  struct Case {
    const char* what;
    std::vector<imap::Folder> listing;
    std::vector<std::string> searched;
  };
  const Case cases[] = {
      {"marked roles",
       {listed("INBOX"), listed("Sent", {"\\Sent"}), listed("Drafts", {"\\Drafts"}),
        listed("Trash", {"\\Trash"}), listed("Junk", {"\\Junk"}), listed("Buyers"),
        listed("Shared", {"\\Noselect", "\\HasChildren"}), listed("Shared/Buyers"),
        listed("Gone", {"\\NonExistent"})},
       {"Trash", "Junk", "Buyers", "Shared/Buyers"}},
      {"no marks: the plain names",
       {listed("INBOX"), listed("Sent"), listed("Drafts"), listed("Trash"), listed("Spam"),
        listed("Buyers")},
       {"Trash", "Spam", "Buyers"}},
      {"Gmail's labels",
       {listed("INBOX"), listed("[Gmail]", {"\\Noselect"}), listed("[Gmail]/All Mail", {"\\All"}),
        listed("[Gmail]/Sent Mail", {"\\Sent"}), listed("[Gmail]/Drafts", {"\\Drafts"}),
        listed("[Gmail]/Spam", {"\\Junk"}), listed("[Gmail]/Trash", {"\\Trash"}), listed("Buyers")},
       {"[Gmail]/All Mail", "[Gmail]/Spam", "[Gmail]/Trash", "Buyers"}},
      {"a marked drafts folder of another name: a plain Drafts is a folder like any",
       {listed("INBOX"), listed("Entwürfe", {"\\Drafts"}), listed("Drafts"),
        listed("Gesendet", {"\\Sent"})},
       {"Drafts"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Vector equality makes the order count as well as the names.
    EXPECT_EQ(filed_reply_folders(c.listing), c.searched);
  }
}

}  // namespace
}  // namespace qd
