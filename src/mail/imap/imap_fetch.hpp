#pragma once
// Turns parsed response values into the client's records.
#include "lib/result.hpp"
#include "mail/imap/imap_response.hpp"
#include "mail/imap/imap_types.hpp"

namespace qd::imap {

Result<Envelope> parse_envelope(const Value& v);
Result<BodyPart> parse_body_structure(const Value& v);
// "* n FETCH (...)": the message's items. The second form takes the texts out of `r`.
Result<FetchedMessage> parse_fetch(const Response& r);
Result<FetchedMessage> parse_fetch(Response&& r);
// "* LIST (attrs) delim name".
Result<Folder> parse_list(const Response& r);

}  // namespace qd::imap
