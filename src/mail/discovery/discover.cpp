#include "mail/discovery/discover.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <regex>

#include "mail/discovery/address.hpp"
#include "mail/discovery/config_document.hpp"

namespace qd::discovery {

namespace {

using Doc = std::optional<ConfigDocument>;

// The run of one command: its options and resolver.
struct Run {
  DiscoveryOptions opt;

  net::HttpRequest get(std::string url) const {
    net::HttpRequest r;
    r.url = std::move(url);
    r.limits = opt.http;
    r.max_redirects = opt.max_redirects;
    r.connect_to = opt.connect_to;
    return r;
  }
};

Doc document_of(const net::HttpResult& r) {
  if (!r || r->status < 200 || r->status > 299) return std::nullopt;
  return read_config_document(r->body);
}

// One GET whose answer must be a document.
rt::Task<Doc> fetch_one(const Run& run, std::string url) {
  auto res = co_await net::send(run.get(std::move(url)));
  co_return document_of(res);
}

// The https and the http form of one location at once. The https document wins whenever
// https answers with one; the http answer counts only once https has failed, and carries no
// address, since anyone on the path can answer or read it.
rt::Task<Doc> fetch_pair(const Run& run, std::string https_url, std::string http_url) {
  auto docs = std::make_shared<std::vector<Doc>>(2);
  auto settled = [docs](std::size_t i, const net::HttpResult& r) {
    (*docs)[i] = document_of(r);
    return i == 0 && (*docs)[0].has_value();
  };
  std::vector<net::HttpRequest> reqs{run.get(std::move(https_url)), run.get(std::move(http_url))};
  co_await net::send_all(std::move(reqs), std::move(settled));
  if ((*docs)[0]) co_return (*docs)[0];
  co_return (*docs)[1];
}

// Steps 1 to 3 for domain x and address b.
rt::Task<Doc> isp_phase(const Run& run, std::string x, std::string b) {
  const std::string main_path = "autoconfig." + x + "/mail/config-v1.1.xml";
  Doc d = co_await fetch_pair(run, "https://" + main_path + "?emailaddress=" + net::url_encode(b),
                              "http://" + main_path);
  if (d) co_return d;
  const std::string well_known = x + "/.well-known/autoconfig/mail/config-v1.1.xml";
  d = co_await fetch_pair(run, "https://" + well_known, "http://" + well_known);
  if (d) co_return d;
  co_return co_await fetch_one(run, run.opt.isp_database + "/v1.1/" + x);
}

template <class F>
auto resolve(F fn) -> rt::Task<std::invoke_result_t<F>> {
  co_return co_await rt::blocking(std::move(fn));
}

// The mailconf TXT record of `name`: the first whose joined text is "mailconf=" and an https
// URL, fetched.
rt::Task<Doc> mailconf(const Run& run, std::string name) {
  auto lookup = [r = run.opt.resolver, name] { return r.txt(name); };
  auto records = co_await resolve(std::move(lookup));
  if (!records) co_return std::nullopt;
  static const std::regex kMailconf(R"(^mailconf=(https://\S+)$)");
  for (const auto& rec : *records) {
    std::string joined;
    for (const auto& s : rec) joined += s;
    std::smatch m;
    if (std::regex_match(joined, m, kMailconf)) co_return co_await fetch_one(run, m[1].str());
  }
  co_return std::nullopt;
}

}  // namespace

std::optional<std::string> first_mx_host(std::vector<MxRecord> records) {
  std::stable_sort(records.begin(), records.end(), [](const MxRecord& a, const MxRecord& b) {
    return a.preference < b.preference;
  });
  if (records.empty()) return std::nullopt;
  std::string h = trim_dots(records.front().exchange);
  if (!is_host_name(h)) return std::nullopt;
  return h;
}

std::optional<SrvRecord> best_srv(std::vector<SrvRecord> records) {
  std::erase_if(records, [](const SrvRecord& r) { return trim_dots(r.target).empty(); });
  std::stable_sort(records.begin(), records.end(), [](const SrvRecord& a, const SrvRecord& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
  });
  if (records.empty()) return std::nullopt;
  SrvRecord best = records.front();
  best.target = trim_dots(best.target);
  if (!is_host_name(best.target)) return std::nullopt;
  return best;
}

ConfigDocument srv_document(const std::optional<SrvRecord>& imap,
                            const std::optional<SrvRecord>& imaps,
                            const std::optional<SrvRecord>& submission) {
  ConfigDocument doc;
  auto entry = [](const SrvRecord& r, std::string type, std::string socket) {
    return ServerEntry{std::move(type), r.target,
                       r.port == 0 ? std::nullopt : std::optional<std::uint16_t>(r.port),
                       std::move(socket)};
  };
  if (imap) doc.incoming.push_back(entry(*imap, "imap", "STARTTLS"));
  if (imaps) doc.incoming.push_back(entry(*imaps, "imap", "SSL"));
  if (submission) {
    const char* socket = submission->port == 587  ? "STARTTLS"
                         : submission->port == 25 ? "plain"
                                                  : "SSL";
    doc.outgoing.push_back(entry(*submission, "smtp", socket));
  }
  return doc;
}

Result<Discovered> choose_servers(const ConfigDocument& doc) {
  // The program speaks implicit TLS to IMAP: a server offering SSL comes first.
  const ServerEntry* imap = nullptr;
  for (const auto& s : doc.incoming) {
    if (s.type != "imap") continue;
    if (!imap) imap = &s;
    if (s.socket_type == "SSL") {
      imap = &s;
      break;
    }
  }
  if (!imap) return AppError::auth("no IMAP server found via auto-discovery");
  auto smtp = std::find_if(doc.outgoing.begin(), doc.outgoing.end(),
                           [](const ServerEntry& s) { return s.type == "smtp"; });
  if (smtp == doc.outgoing.end()) return AppError::auth("no SMTP server found via auto-discovery");
  Discovered d;
  d.imap_host = imap->hostname.value_or("");
  d.imap_port = imap->port.value_or(993);
  d.smtp_host = smtp->hostname.value_or("");
  d.smtp_port = smtp->port.value_or(587);
  return d;
}

namespace {

rt::Task<ConfigDocument> dns_phase(const Run& run, const MailAddress& a) {
  const Resolver& res = run.opt.resolver;
  auto mx_lookup = [res, d = a.domain] { return res.mx(d); };
  auto mx = co_await resolve(std::move(mx_lookup));
  if (mx) {
    if (auto h = first_mx_host(std::move(mx).value())) {
      if (Doc d = co_await isp_phase(run, *h, a.local + "@" + *h)) co_return *d;
      if (Doc d = co_await mailconf(run, *h)) co_return *d;
    }
  }
  if (Doc d = co_await mailconf(run, a.domain)) co_return *d;

  std::optional<SrvRecord> found[3];
  const char* names[3] = {"_imap._tcp.", "_imaps._tcp.", "_submission._tcp."};
  for (int i = 0; i < 3; ++i) {
    auto lookup = [res, n = names[i] + a.domain] { return res.srv(n); };
    auto recs = co_await resolve(std::move(lookup));
    if (recs) found[i] = best_srv(std::move(recs).value());
  }
  co_return srv_document(found[0], found[1], found[2]);
}

}  // namespace

rt::Task<Result<Discovered>> discover_account(std::string email, DiscoveryOptions options) {
  auto address = read_address(email);
  if (!address) co_return AppError::auth("auto-discovery failed: " + address.error().text);
  Run run{std::move(options)};
  if (!run.opt.resolver.mx) run.opt.resolver = dns_resolver(run.opt.dns);
  const MailAddress& a = *address;

  Doc doc = co_await isp_phase(run, a.domain, email);
  if (!doc) doc = co_await dns_phase(run, a);
  co_return choose_servers(*doc);
}

DiscoveryOptions discovery_options(const Endpoints& endpoints) {
  DiscoveryOptions o;
  o.isp_database = endpoints.isp_database;
  o.connect_to = endpoints.connect_to;
  const std::string& dns = endpoints.dns_server;
  if (dns.empty()) return o;
  if (const auto colon = dns.rfind(':'); colon != std::string::npos) {
    o.dns.servers = {dns.substr(0, colon)};
    std::from_chars(dns.data() + colon + 1, dns.data() + dns.size(), o.dns.server_port);
  } else {
    o.dns.servers = {dns};
  }
  return o;
}

}  // namespace qd::discovery
