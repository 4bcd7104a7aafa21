/*
 * Collects the plain addresses out of parsed address lists. Both entry points make sure GMime is
 * initialised, let it parse, and pass the resulting lists to one recursive collector that appends
 * to a shared vector. Because To and Cc share that vector, an address named in both appears once,
 * at its To position.
 */
#include "mail/mime/header_recipients.hpp"

#include <gmime/gmime.h>

#include <algorithm>

#include "mail/mime/gmime_handle.hpp"

namespace qd {

namespace {

// A null list adds nothing, and groups nested more than eight deep are ignored, which bounds the
// recursion. Duplicates are found by exact comparison, so spellings that differ in case both stay.
void collect(InternetAddressList* list, std::vector<std::string>& out, int depth) {
  if (!list || depth > 8) return;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      if (addr && *addr && std::find(out.begin(), out.end(), addr) == out.end())
        out.emplace_back(addr);
    }
  }
}

}  // namespace

std::vector<std::string> header_recipients(std::string_view message) {
  ensure_gmime();
  std::size_t end = message.find("\r\n\r\n");
  // Keeps the blank line, so the parser sees a complete header block.
  end = end == std::string_view::npos ? message.size() : end + 4;
  const std::string head(message.substr(0, end));
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(head.data(), head.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> m(g_mime_parser_construct_message(parser.get(), nullptr));
  std::vector<std::string> out;
  if (!m) return out;
  collect(g_mime_message_get_addresses(m.get(), GMIME_ADDRESS_TYPE_TO), out, 0);
  collect(g_mime_message_get_addresses(m.get(), GMIME_ADDRESS_TYPE_CC), out, 0);
  return out;
}

std::vector<std::string> address_list_addresses(std::string_view value) {
  ensure_gmime();
  const std::string text(value);
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, text.c_str()));
  std::vector<std::string> out;
  collect(list.get(), out, 0);
  return out;
}

}  // namespace qd
