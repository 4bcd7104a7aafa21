/*
 * Turns an address header into one display line: encoded words are rewritten as UTF-8 ones, GMime
 * parses the result, and a recursive walk appends each mailbox to one shared string.
 */
#include "mail/mime/address_list.hpp"

#include <gmime/gmime.h>

#include "lib/text_trim.hpp"
#include "mail/mime/encoded_words.hpp"
#include "mail/mime/gmime_handle.hpp"

namespace qd {

namespace {

void append_entries(InternetAddressList* list, std::string& out, int depth) {
  // A null list adds nothing, and groups nested more than eight deep are left out, which bounds
  // the recursion.
  if (!list || depth > 8) return;
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      append_entries(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    // Skipped before the separator is written, so an entry without an address leaves no stray
    // comma.
    if (!addr || !*addr) continue;
    const char* raw_name = internet_address_get_name(a);
    const std::string name = trim_unicode_white_space(raw_name ? raw_name : "");
    // Tests the shared string rather than the index, so the separator is also right between a
    // group's members and their neighbours.
    if (!out.empty()) out += ", ";
    if (name.empty()) {
      out += addr;
    } else {
      out += name;
      out += " <";
      out += addr;
      out += ">";
    }
  }
}

}  // namespace

std::string format_address_list(std::optional<std::string_view> header_value) {
  if (!header_value) return "";
  ensure_gmime();
  // GMime reads the structure; the names' encoded words are ours to decode.
  const std::string value = normalize_encoded_words(*header_value);
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, value.c_str()));
  std::string out;
  append_entries(list.get(), out, 0);
  return out;
}

}  // namespace qd
