#pragma once
// Turns parsed response values into the client's records.
#include "lib/result.hpp"
#include "mail/imap/imap_response.hpp"
#include "mail/imap/imap_types.hpp"

namespace qd::imap {

// "* n FETCH (...)": the message's items. The second form takes the texts out of `r`.
Result<FetchedMessage> parse_fetch(const Response& r);
Result<FetchedMessage> parse_fetch(Response&& r);
// True when some part of the structure is an attachment: disposition attachment, or a
// file name given by disposition or content type on a part that is not shown inline.
bool has_attachment(const BodyPart& part);
// True when the structure is a delivery status report: a multipart/report with a
// (global-)delivery-status part of its own, not one inside a forwarded message.
bool is_delivery_report(const BodyPart& part);
// True for the media type of a delivery status part (RFC 3464, RFC 6533), in any case.
bool is_delivery_status_type(std::string_view type, std::string_view subtype);
// What a header page keeps of a fetched message.
ListedHeader listed_header(const FetchedMessage& m);
// The address as lists show it: "mailbox@host", the bare mailbox without a host.
std::string address_text(std::string_view mailbox, std::string_view host);
// "* LIST (attrs) delim name".
Result<Folder> parse_list(const Response& r);

}  // namespace qd::imap
