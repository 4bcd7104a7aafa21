#include "mail/account/caldav_address.hpp"

namespace qd {

bool url_has_user_info(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  std::size_t from = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  if (scheme_end == std::string_view::npos && url.starts_with("//")) from = 2;  // no scheme
  // A backslash does not end the host for every parser: it is not a boundary here.
  const std::size_t to = url.find_first_of("/?#", from);
  return url.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from)
             .find('@') != std::string_view::npos;
}

Result<void> check_caldav_address(std::string_view url) {
  if (url_has_user_info(url)) return AppError::other(kCaldavAddressWithLoginText);
  return {};
}

}  // namespace qd
