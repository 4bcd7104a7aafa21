#include "update/manifest.hpp"

#include <charconv>
#include <cstdio>

#include "lib/json_depth.hpp"
#include "update/semver.hpp"

namespace qd::update {

namespace {

constexpr const char* kInvalid = "Could not fetch a valid release JSON from the remote";

std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::optional<std::string> text_field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> format_pub_date(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2), h = digits(s, 11, 2),
       mi = digits(s, 14, 2), se = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*mo < 1 || *mo > 12 || *d < 1) return std::nullopt;
  if (*d > kDays[*mo - 1] + (*mo == 2 && leap(*y) ? 1 : 0)) return std::nullopt;
  if (*h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  std::size_t i = 19;
  std::string frac;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') frac += s[i++];
    if (frac.empty() || frac.size() > 9) return std::nullopt;
  }
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  if (frac.empty()) frac = "0";
  char sign = '+';
  int oh = 0, om = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    sign = s[i];
    auto a = digits(s, i + 1, 2), b = digits(s, i + 4, 2);
    if (!a || !b || i + 3 >= s.size() || s[i + 3] != ':' || *a > 23 || *b > 59) return std::nullopt;
    oh = *a;
    om = *b;
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", *y, *mo, *d, *h,
                *mi, *se, frac.c_str(), sign, oh, om);
  return std::string(out);
}

Result<Release> read_manifest(std::string_view body) {
  auto parsed = parse_json_bounded(body);
  if (!parsed || !parsed->is_object()) return AppError::other(kInvalid);
  const Json& j = *parsed;
  Release r;
  auto version = text_field(j, "version");
  if (!version || !parse_semver(*version)) return AppError::other(kInvalid);
  r.version = *version;
  r.notes = text_field(j, "notes");
  if (auto date = text_field(j, "pub_date")) r.date = format_pub_date(*date);

  const nlohmann::json* source = &j;
  if (auto p = j.find("platforms"); p != j.end() && p->is_object()) {
    if (auto ours = p->find(kPlatformKey); ours != p->end() && ours->is_object())
      source = &*ours;
    else if (!j.contains("url"))
      return AppError::other(std::string("the update offers no build for ") + kPlatformKey);
  }
  auto url = text_field(*source, "url");
  if (!url) return AppError::other("the `url` field was not set on the updater response");
  auto sig = text_field(*source, "signature");
  if (!sig) return AppError::other("the `signature` field was not set on the updater response");
  r.url = *url;
  r.signature = *sig;
  return r;
}

std::string manifest_url(std::string endpoint, std::string_view current_version) {
  auto fill = [&endpoint](std::string_view key, std::string_view value) {
    for (auto pos = endpoint.find(key); pos != std::string::npos;
         pos = endpoint.find(key, pos + value.size()))
      endpoint.replace(pos, key.size(), value);
  };
  fill("{{target}}", kTarget);
  fill("{{arch}}", kArch);
  fill("{{current_version}}", current_version);
  return endpoint;
}

}  // namespace qd::update
