#include "calendar/caldav_xml.hpp"

#include <pugixml.hpp>

namespace qd {

namespace {

std::string_view local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool named(const pugi::xml_node& n, std::string_view local) {
  return n.type() == pugi::node_element && local_name(n) == local;
}

std::string trimmed(std::string s) {
  static constexpr const char* kBlank = " \t\r\n";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

// The character data and CDATA children of an element, joined.
std::string text_of(const pugi::xml_node& n) {
  std::string out;
  for (const auto& c : n.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  return trimmed(std::move(out));
}

// Every element of that local name below `root`, in document order.
std::vector<pugi::xml_node> descendants(const pugi::xml_node& root, std::string_view local) {
  std::vector<pugi::xml_node> out;
  struct Walker : pugi::xml_tree_walker {
    std::string_view want;
    std::vector<pugi::xml_node>* found;
    bool for_each(pugi::xml_node& n) override {
      if (named(n, want)) found->push_back(n);
      return true;
    }
  } walker;
  walker.want = local;
  walker.found = &out;
  pugi::xml_node from = root;
  from.traverse(walker);
  return out;
}

std::optional<pugi::xml_document> parse(std::string_view xml) {
  pugi::xml_document doc;
  // Entities are not expanded by pugixml, so a hostile answer cannot grow through them.
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return std::nullopt;
  return doc;
}

}  // namespace

std::optional<std::string> principal_href(std::string_view xml) {
  auto doc = parse(xml);
  if (!doc) return std::nullopt;
  for (const auto& prop : descendants(*doc, "current-user-principal"))
    for (const auto& href : descendants(prop, "href"))
      if (std::string t = text_of(href); !t.empty()) return t;
  return std::nullopt;
}

std::vector<std::string> home_set_hrefs(std::string_view xml) {
  std::vector<std::string> out;
  auto doc = parse(xml);
  if (!doc) return out;
  for (const auto& prop : descendants(*doc, "calendar-home-set"))
    for (const auto& href : descendants(prop, "href"))
      if (std::string t = text_of(href); !t.empty()) out.push_back(std::move(t));
  return out;
}

std::vector<DavListing> collection_listing(std::string_view xml) {
  std::vector<DavListing> out;
  auto doc = parse(xml);
  if (!doc) return out;
  for (const auto& response : descendants(*doc, "response")) {
    DavListing l;
    for (const auto& c : response.children())
      if (named(c, "href")) {
        l.href = text_of(c);
        break;
      }
    for (const auto& type : descendants(response, "resourcetype"))
      for (const auto& c : type.children())
        if (named(c, "calendar")) l.is_calendar = true;
    const auto names = descendants(response, "displayname");
    if (!names.empty()) l.display_name = text_of(names.front());
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<std::string> calendar_data_texts(std::string_view xml) {
  std::vector<std::string> out;
  auto doc = parse(xml);
  if (!doc) return out;
  for (const auto& data : descendants(*doc, "calendar-data")) out.push_back(text_of(data));
  return out;
}

}  // namespace qd
