#pragma once
// What the IMAP client hands back: folders, selected-folder state, fetched messages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qd::imap {

// The folder role derived from the server's attributes (RFC 6154 special-use and the
// inbox itself); the role finders also look at \Junk and \Archive.
enum class FolderKind { None, Inbox, Sent, Drafts, Trash, Junk, Archive };

struct Folder {
  std::string name;                     // decoded from modified UTF-7
  std::string delimiter;                // empty when the server has none
  std::vector<std::string> attributes;  // as the server wrote them, e.g. "\\HasNoChildren"
  FolderKind kind = FolderKind::None;
  bool selectable() const;
};

struct SelectInfo {
  std::string folder;
  std::uint32_t exists = 0;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid_next = 0;
  // HIGHESTMODSEQ where the server keeps modification sequences for the folder, else 0.
  std::uint64_t highest_modseq = 0;
  bool read_only = false;
};

// A message's three marks the lists show, as a flags fetch reads them.
struct FlagState {
  std::uint32_t uid = 0;
  bool seen = false, flagged = false, answered = false;
  bool operator==(const FlagState&) const = default;
};

struct Address {
  std::string name;     // display name, still RFC 2047 encoded as the server sent it
  std::string mailbox;  // local part
  std::string host;
  std::string group;  // the group the address belongs to, if any
};

// The header section a header page asks for beside the envelope, whose answer is named
// without the PEEK: what a reply refers to, so a reply under another subject is still known.
inline constexpr std::string_view kReferencesSection = "BODY[HEADER.FIELDS (REFERENCES)]";

struct Envelope {
  std::string date, subject;
  std::vector<Address> from, sender, reply_to, to, cc, bcc;
  std::string in_reply_to, message_id;
};

struct BodyPart {
  std::string type, subtype;  // lower-cased
  std::vector<std::pair<std::string, std::string>> params;
  std::string id, description, encoding;
  std::uint64_t size = 0;
  std::string disposition;  // lower-cased; empty when none
  std::vector<std::pair<std::string, std::string>> disposition_params;
  std::vector<BodyPart> parts;  // children of a multipart, or the body of a message/rfc822
};

struct FetchedMessage {
  std::uint32_t seq = 0;
  std::uint32_t uid = 0;
  std::vector<std::string> flags;
  std::string internal_date;
  std::uint64_t size = 0;
  std::optional<Envelope> envelope;
  std::optional<BodyPart> body_structure;
  std::optional<std::string> body;  // BODY[] raw source
  // The References header section (kReferencesSection) as the server sent it: the field's
  // line and the blank line after, or nothing when the message has none or it was not asked.
  std::string references;
  // The server's description of it was refused (too deep, too long): what is here was read
  // again without its structure (and without its envelope when that failed too).
  bool parts_unknown = false;
  bool has_flag(std::string_view flag) const;
};

// One message of a header page as the folder lists keep it: its flags, the envelope's texts
// as the server sent them (encoded words not yet decoded), the first sender's and the first
// recipient's address ("mailbox@host"), whether some part is an attachment and whether the
// message is a delivery status report. A FETCH without an envelope leaves its texts empty.
struct ListedHeader {
  std::uint32_t seq = 0;
  std::uint32_t uid = 0;
  bool seen = false, flagged = false, answered = false;
  bool has_attach = false;
  // A multipart/report whose parts include a delivery-status part (RFC 3464, RFC 6533).
  bool delivery_report = false;
  bool parts_unknown = false;  // as in FetchedMessage
  std::string internal_date;
  std::string date, subject, message_id;
  std::string in_reply_to;  // the envelope's, as sent
  std::string references;   // as in FetchedMessage
  std::string from_name;    // the first sender's display name; empty without a sender
  std::string from_addr, to_addr;
  bool operator==(const ListedHeader&) const = default;
};

// The flag the server knows under this system name.
enum class Flag { Seen, Answered, Flagged, Deleted };
const char* flag_name(Flag f);

}  // namespace qd::imap
