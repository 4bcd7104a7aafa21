#include "mail/discovery/config_document.hpp"

#include <pugixml.hpp>

#include <charconv>

namespace qd::discovery {

namespace {

std::optional<std::uint16_t> read_port(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string trimmed(const char* s) {
  std::string_view v(s);
  const auto b = v.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = v.find_last_not_of(" \t\r\n");
  return std::string(v.substr(b, e - b + 1));
}

ServerEntry read_server(const pugi::xml_node& n) {
  ServerEntry s;
  s.type = n.attribute("type").as_string();
  if (auto h = n.child("hostname")) s.hostname = trimmed(h.child_value());
  if (auto p = n.child("port")) s.port = read_port(p.child_value());
  if (auto t = n.child("socketType")) s.socket_type = trimmed(t.child_value());
  return s;
}

}  // namespace

std::optional<ConfigDocument> read_config_document(std::string_view body) {
  if (body.size() > kMaxDocumentBytes) return std::nullopt;
  pugi::xml_document doc;
  // No DOCTYPE handling beyond skipping it: pugixml expands no external entities.
  const auto parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default);
  if (!parsed) return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "clientConfig") return std::nullopt;
  const pugi::xml_node provider = root.child("emailProvider");
  if (!provider) return std::nullopt;
  ConfigDocument out;
  for (auto n : provider.children("incomingServer")) out.incoming.push_back(read_server(n));
  for (auto n : provider.children("outgoingServer")) out.outgoing.push_back(read_server(n));
  return out;
}

}  // namespace qd::discovery
