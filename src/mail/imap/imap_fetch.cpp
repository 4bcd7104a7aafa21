#include "mail/imap/imap_fetch.hpp"

#include <algorithm>
#include <cctype>

#include "lib/ascii_text.hpp"
#include "mail/imap/imap_codec.hpp"

namespace qd::imap {

namespace {

AppError bad(std::string_view what) {
  return AppError::imap("malformed server response: " + std::string(what));
}

Result<std::string> nstring(const Value& v) {
  if (v.is_nil()) return std::string();
  if (!v.is_string_like()) return bad("string expected");
  return v.text;
}

// The same, taking the text out of a value that is read once.
Result<std::string> take_nstring(Value& v) {
  if (v.is_nil()) return std::string();
  if (!v.is_string_like()) return bad("string expected");
  return std::move(v.text);
}

Result<std::vector<Address>> addresses(Value& v) {
  std::vector<Address> out;
  if (v.is_nil()) return out;
  if (!v.is_list()) return bad("address list expected");
  std::string group;
  out.reserve(v.items.size());
  for (Value& a : v.items) {
    if (!a.is_list() || a.items.size() != 4) return bad("address expected");
    Address addr;
    QD_TRY_ASSIGN(addr.name, take_nstring(a.items[0]));
    QD_TRY_ASSIGN(addr.mailbox, take_nstring(a.items[2]));
    QD_TRY_ASSIGN(addr.host, take_nstring(a.items[3]));
    // RFC 3501 group syntax: NIL host starts a group (mailbox = its name), NIL mailbox ends it.
    if (a.items[3].is_nil()) {
      if (a.items[2].is_nil()) {
        group.clear();
      } else {
        group = addr.mailbox;
      }
      continue;
    }
    addr.group = group;
    out.push_back(std::move(addr));
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> params(Value& v) {
  std::vector<std::pair<std::string, std::string>> out;
  if (v.is_nil()) return out;
  if (!v.is_list() || v.items.size() % 2 != 0) return bad("parameter list expected");
  for (std::size_t i = 0; i < v.items.size(); i += 2) {
    QD_TRY_ASSIGN(std::string k, take_nstring(v.items[i]));
    QD_TRY_ASSIGN(std::string val, take_nstring(v.items[i + 1]));
    out.emplace_back(ascii_lowered(k), std::move(val));
  }
  return out;
}

Result<void> disposition(Value& v, BodyPart& part) {
  if (v.is_nil()) return {};
  if (!v.is_list() || v.items.size() != 2) return bad("disposition expected");
  QD_TRY_ASSIGN(std::string d, take_nstring(v.items[0]));
  part.disposition = ascii_lowered(d);
  QD_TRY_ASSIGN(part.disposition_params, params(v.items[1]));
  return {};
}

Result<Envelope> take_envelope(Value& v) {
  if (!v.is_list() || v.items.size() != 10) return bad("envelope expected");
  Envelope e;
  QD_TRY_ASSIGN(e.date, take_nstring(v.items[0]));
  QD_TRY_ASSIGN(e.subject, take_nstring(v.items[1]));
  QD_TRY_ASSIGN(e.from, addresses(v.items[2]));
  QD_TRY_ASSIGN(e.sender, addresses(v.items[3]));
  QD_TRY_ASSIGN(e.reply_to, addresses(v.items[4]));
  QD_TRY_ASSIGN(e.to, addresses(v.items[5]));
  QD_TRY_ASSIGN(e.cc, addresses(v.items[6]));
  QD_TRY_ASSIGN(e.bcc, addresses(v.items[7]));
  QD_TRY_ASSIGN(e.in_reply_to, take_nstring(v.items[8]));
  QD_TRY_ASSIGN(e.message_id, take_nstring(v.items[9]));
  return e;
}

Result<BodyPart> take_body_structure(Value& v) {
  if (!v.is_list() || v.items.empty()) return bad("body structure expected");
  BodyPart part;
  auto& it = v.items;
  if (it[0].is_list()) {
    std::size_t i = 0;
    while (i < it.size() && it[i].is_list()) {
      QD_TRY_ASSIGN(BodyPart child, take_body_structure(it[i]));
      part.parts.push_back(std::move(child));
      ++i;
    }
    if (i >= it.size()) return bad("multipart subtype missing");
    part.type = "multipart";
    QD_TRY_ASSIGN(std::string sub, take_nstring(it[i]));
    part.subtype = ascii_lowered(sub);
    if (i + 1 < it.size()) {
      QD_TRY_ASSIGN(part.params, params(it[i + 1]));
    }
    if (i + 2 < it.size()) QD_TRY(disposition(it[i + 2], part));
    return part;
  }
  if (it.size() < 7) return bad("body part too short");
  QD_TRY_ASSIGN(std::string type, take_nstring(it[0]));
  QD_TRY_ASSIGN(std::string sub, take_nstring(it[1]));
  part.type = ascii_lowered(type);
  part.subtype = ascii_lowered(sub);
  QD_TRY_ASSIGN(part.params, params(it[2]));
  QD_TRY_ASSIGN(part.id, take_nstring(it[3]));
  QD_TRY_ASSIGN(part.description, take_nstring(it[4]));
  QD_TRY_ASSIGN(std::string enc, take_nstring(it[5]));
  part.encoding = ascii_lowered(enc);
  auto size = it[6].number();
  if (!size) return bad("body size expected");
  part.size = *size;
  std::size_t ext = 7;
  if (part.type == "text") {
    ext = 8;  // line count
  } else if (part.type == "message" && part.subtype == "rfc822") {
    if (it.size() < 10) return bad("message/rfc822 part too short");
    QD_TRY_ASSIGN(BodyPart inner, take_body_structure(it[8]));
    part.parts.push_back(std::move(inner));
    ext = 10;  // envelope, body, line count
  }
  // Extension data: MD5, then disposition.
  if (ext + 1 < it.size()) QD_TRY(disposition(it[ext + 1], part));
  return part;
}

}  // namespace

Result<FetchedMessage> parse_fetch(const Response& r) {
  Response copy = r;
  return parse_fetch(std::move(copy));
}

Result<FetchedMessage> parse_fetch(Response&& r) {
  if (!r.number || r.data.size() != 1 || !r.data[0].is_list() || r.data[0].items.size() % 2)
    return bad("FETCH");
  FetchedMessage m;
  m.seq = *r.number;
  auto& items = r.data[0].items;
  for (std::size_t i = 0; i < items.size(); i += 2) {
    if (items[i].kind != Value::Kind::Atom) return bad("FETCH item name");
    const std::string& name = items[i].text;
    Value& val = items[i + 1];
    if (ascii_iequals(name, "UID")) {
      auto n = val.number();
      if (!n || *n > 0xFFFFFFFFu) return bad("UID");
      m.uid = static_cast<std::uint32_t>(*n);
    } else if (ascii_iequals(name, "FLAGS")) {
      if (!val.is_list()) return bad("FLAGS");
      m.flags.reserve(val.items.size());
      for (Value& f : val.items) m.flags.push_back(std::move(f.text));
    } else if (ascii_iequals(name, "INTERNALDATE")) {
      QD_TRY_ASSIGN(m.internal_date, take_nstring(val));
    } else if (ascii_iequals(name, "RFC822.SIZE")) {
      auto n = val.number();
      if (!n) return bad("RFC822.SIZE");
      m.size = *n;
    } else if (ascii_iequals(name, "ENVELOPE")) {
      QD_TRY_ASSIGN(Envelope e, take_envelope(val));
      m.envelope = std::move(e);
    } else if (ascii_iequals(name, "BODYSTRUCTURE") || ascii_iequals(name, "BODY")) {
      QD_TRY_ASSIGN(BodyPart b, take_body_structure(val));
      m.body_structure = std::move(b);
    } else if (ascii_iequals(name, "BODY[]") || ascii_iequals(name, "RFC822")) {
      QD_TRY_ASSIGN(std::string body, take_nstring(val));
      m.body = std::move(body);
    } else if (ascii_iequals(name, kReferencesSection)) {
      QD_TRY_ASSIGN(m.references, take_nstring(val));
    }
    // Other items (MODSEQ, sections we did not ask for) are ignored.
  }
  return m;
}

namespace {

bool param_named(const std::vector<std::pair<std::string, std::string>>& params,
                 std::string_view name) {
  for (const auto& [k, v] : params) {
    if (ascii_iequals(k, name) && !v.empty()) return true;
  }
  return false;
}

// The first real address of a list (group markers carry no mailbox).
const Address* first_address(const std::vector<Address>& list) {
  for (const auto& a : list) {
    if (!a.mailbox.empty()) return &a;
  }
  return nullptr;
}

}  // namespace

bool has_attachment(const BodyPart& part) {
  if (part.disposition == "attachment") return true;
  if (part.type != "multipart" && part.disposition != "inline" &&
      (param_named(part.disposition_params, "filename") || param_named(part.params, "name"))) {
    return true;
  }
  for (const auto& child : part.parts) {
    if (has_attachment(child)) return true;
  }
  return false;
}

bool is_delivery_status_type(std::string_view type, std::string_view subtype) {
  return ascii_iequals(type, "message") && (ascii_iequals(subtype, "delivery-status") ||
                                            ascii_iequals(subtype, "global-delivery-status"));
}

bool is_delivery_report(const BodyPart& part) {
  if (part.type != "multipart" || part.subtype != "report") return false;
  for (const auto& child : part.parts)
    if (is_delivery_status_type(child.type, child.subtype)) return true;
  return false;
}

namespace {

// RFC 5322 atext, with the UTF-8 of RFC 6532.
bool is_atext(unsigned char c) {
  if (c >= 0x80 || std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

bool is_dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '.' ? s[i + 1] == '.' : !is_atext(c)) return false;
  }
  return true;
}

}  // namespace

// The envelope gives a quoted local part without its quotes ("a b" as a b); written bare it
// would be another address, so it is quoted again.
std::string address_text(std::string_view mailbox, std::string_view host) {
  std::string out;
  if (host.empty() || mailbox.empty() || is_dot_atom(mailbox) ||
      (mailbox.size() >= 2 && mailbox.front() == '"' && mailbox.back() == '"')) {
    out = mailbox;
  } else {
    out = "\"";
    for (char c : mailbox) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  if (!host.empty()) {
    out += '@';
    out += host;
  }
  return out;
}

ListedHeader listed_header(const FetchedMessage& m) {
  ListedHeader h;
  h.seq = m.seq;
  h.uid = m.uid;
  h.seen = m.has_flag("\\Seen");
  h.flagged = m.has_flag("\\Flagged");
  h.answered = m.has_flag("\\Answered");
  h.has_attach = m.body_structure && has_attachment(*m.body_structure);
  h.delivery_report = m.body_structure && is_delivery_report(*m.body_structure);
  h.parts_unknown = m.parts_unknown;
  h.internal_date = m.internal_date;
  h.references = m.references;
  if (m.envelope) {
    const Envelope& e = *m.envelope;
    h.date = e.date;
    h.subject = e.subject;
    h.message_id = e.message_id;
    h.in_reply_to = e.in_reply_to;
    if (const Address* from = first_address(e.from)) {
      h.from_name = from->name;
      h.from_addr = address_text(from->mailbox, from->host);
    }
    if (const Address* to = first_address(e.to)) h.to_addr = address_text(to->mailbox, to->host);
  }
  return h;
}

Result<Folder> parse_list(const Response& r) {
  if (r.data.size() != 3 || !r.data[0].is_list()) return bad("LIST");
  Folder f;
  for (const Value& a : r.data[0].items) {
    if (a.kind != Value::Kind::Atom) return bad("LIST attribute");
    f.attributes.push_back(a.text);
  }
  QD_TRY_ASSIGN(f.delimiter, nstring(r.data[1]));
  if (!r.data[2].is_string_like()) return bad("LIST name");
  QD_TRY_ASSIGN(f.name, mutf7_decode(r.data[2].text));
  if (ascii_iequals(f.name, "INBOX")) {
    f.kind = FolderKind::Inbox;
  }
  for (const std::string& a : f.attributes) {
    if (ascii_iequals(a, "\\Sent"))
      f.kind = FolderKind::Sent;
    else if (ascii_iequals(a, "\\Drafts"))
      f.kind = FolderKind::Drafts;
    else if (ascii_iequals(a, "\\Trash"))
      f.kind = FolderKind::Trash;
    else if (ascii_iequals(a, "\\Junk"))
      f.kind = FolderKind::Junk;
    else if (ascii_iequals(a, "\\Archive"))
      f.kind = FolderKind::Archive;
  }
  return f;
}

bool Folder::selectable() const {
  return std::none_of(attributes.begin(), attributes.end(), [](const std::string& a) {
    return ascii_iequals(a, "\\Noselect") || ascii_iequals(a, "\\NonExistent");
  });
}

bool FetchedMessage::has_flag(std::string_view flag) const {
  return std::any_of(flags.begin(), flags.end(),
                     [&](const std::string& f) { return ascii_iequals(f, flag); });
}

const char* flag_name(Flag f) {
  switch (f) {
    case Flag::Seen:
      return "\\Seen";
    case Flag::Answered:
      return "\\Answered";
    case Flag::Flagged:
      return "\\Flagged";
    case Flag::Deleted:
      return "\\Deleted";
  }
  return "";
}

}  // namespace qd::imap
