/*
 * Vets the address fields of an outgoing message: line breaks are looked for in all of them first,
 * and only then are the recipient lists split and each address tested for a domain.
 */
#include "mail/mime/outgoing_check.hpp"

#include "lib/unicode_text.hpp"
#include "mail/mime/header_recipients.hpp"

namespace qd {

namespace {

bool breaks_line(std::string_view s) {
  // The length 3 keeps the NUL in the set; a plain literal would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// "a@b" passes; "bob", "@b" and "a@" do not.
bool has_domain(std::string_view address) {
  const std::size_t at = address.rfind('@');
  return at != std::string_view::npos && at > 0 && at + 1 < address.size();
}

}  // namespace

Result<void> check_outgoing_addresses(const MessageContent& in, std::string_view sender_name) {
  const std::string cc = in.cc.value_or(""), bcc = in.bcc.value_or("");
  const std::string_view fields[] = {in.to, cc, bcc};
  for (std::string_view f : fields) {
    if (breaks_line(f)) return AppError::other(std::string(kRecipientsLineBreakText));
  }
  if (breaks_line(sender_name)) return AppError::other(std::string(kSenderNameLineBreakText));
  for (std::string_view f : fields) {
    for (const std::string& a : address_list_addresses(f)) {
      if (!has_domain(a)) return AppError::other("a recipient has no domain: " + echoed_value(a));
    }
  }
  return ok_void();
}

}  // namespace qd
