#include "lib/app_error.hpp"

namespace qd {

namespace {
std::string_view prefix(ErrorKind k) {
  switch (k) {
    case ErrorKind::Db: return "database error: ";
    case ErrorKind::Imap: return "imap error: ";
    case ErrorKind::Smtp: return "smtp error: ";
    case ErrorKind::Http: return "network error: ";
    case ErrorKind::Auth: return "auth error: ";
    case ErrorKind::Keyring: return "keychain error: ";
    case ErrorKind::Calendar: return "calendar error: ";
    case ErrorKind::Llm: return "llm error: ";
    case ErrorKind::Other: return "";
  }
  return "";
}
}  // namespace

std::string_view error_kind_name(ErrorKind k) {
  switch (k) {
    case ErrorKind::Db: return "Db";
    case ErrorKind::Imap: return "Imap";
    case ErrorKind::Smtp: return "Smtp";
    case ErrorKind::Http: return "Http";
    case ErrorKind::Auth: return "Auth";
    case ErrorKind::Keyring: return "Keyring";
    case ErrorKind::Calendar: return "Calendar";
    case ErrorKind::Llm: return "Llm";
    case ErrorKind::Other: return "Other";
  }
  return "Other";
}

std::string app_error_display(const AppError& e) {
  std::string out(prefix(e.kind));
  out += e.text;
  return out;
}

std::string app_error_debug(const AppError& e) {
  std::string out(error_kind_name(e.kind));
  out += "(\"";
  for (char c : e.text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

}  // namespace qd
