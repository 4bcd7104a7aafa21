// The libresolv backend of the discovery resolver.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "mail/discovery/dns.hpp"

namespace qd::discovery {

namespace {

// The settings' servers as socket addresses.
Result<std::vector<sockaddr_storage>> server_addresses(const DnsSettings& s) {
  std::vector<sockaddr_storage> out;
  for (const auto& text : s.servers) {
    // Both pointers view this one zeroed buffer, so the fields not set below, such as an IPv6
    // scope id, stay zero. inet_pton returns 1 only for a valid address of the family asked, hence
    // the IPv4 try and then the IPv6 one.
    sockaddr_storage a{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(s.server_port);
    } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(s.server_port);
    } else {
      return AppError::other("the DNS server is not an IP address: " + text);
    }
    out.push_back(a);
  }
  // An empty list is refused here; otherwise the loop in query() would not run and the error would
  // blame the name looked up.
  if (out.empty()) return AppError::other("no DNS server is set");
  return out;
}

// A resolver state set up for one query and closed after it. It asks only the servers
// given (at most MAXNS): whatever the system's configuration names is dropped.
class ResState {
 public:
  ResState(const DnsSettings& s, std::span<const sockaddr_storage> servers) {
    // res_ninit expects a zeroed state. It then loads the system's configuration, which the steps
    // below replace.
    std::memset(&st_, 0, sizeof st_);
    if (res_ninit(&st_) != 0) return;
    ready_ = true;
    for (int i = 0; i < MAXNS; ++i) {
      // Each slot is cleared after the free, so that res_nclose does not free the same memory
      // again.
      std::free(st_._u._ext.nsaddrs[i]);  // IPv6 servers of the system's configuration
      st_._u._ext.nsaddrs[i] = nullptr;
    }
    st_.nscount = 0;
    for (const auto& a : servers.first(std::min<std::size_t>(servers.size(), MAXNS))) {
      // The index is shared by nsaddr_list and nsaddrs: server i sits in exactly one of the two.
      const int i = st_.nscount++;
      if (a.ss_family == AF_INET) {
        std::memcpy(&st_.nsaddr_list[i], &a, sizeof(sockaddr_in));
        continue;
      }
      // libresolv keeps IPv6 servers beside the list, in memory it frees on close.
      std::memset(&st_.nsaddr_list[i], 0, sizeof(sockaddr_in));
      // The zero family just left in slot i marks the address as held in nsaddrs[i]; servers()
      // relies on the same mark. The copy must come from malloc because libresolv releases it with
      // free.
      auto* v6 = static_cast<sockaddr_in6*>(std::malloc(sizeof(sockaddr_in6)));
      if (!v6) {
        // Slot i was counted but never filled, so the count goes back. The state is closed here
        // and ready_ cleared, which keeps the destructor from closing it twice.
        st_.nscount = i;
        ready_ = false;
        res_nclose(&st_);
        return;
      }
      std::memcpy(v6, &a, sizeof(sockaddr_in6));
      st_._u._ext.nsaddrs[i] = v6;
    }
    st_._u._ext.nscount = 0;  // the query copies the list afresh
    st_.retrans = static_cast<int>(s.timeout.count());
    st_.retry = s.attempts;
  }
  ~ResState() {
    // False after a failed res_ninit or a failed allocation; in neither case is there anything
    // left to close.
    if (ready_) res_nclose(&st_);
  }
  // A copy would close the same sockets and free the same IPv6 addresses a second time.
  ResState(const ResState&) = delete;
  ResState& operator=(const ResState&) = delete;
  bool ready() const { return ready_; }
  res_state get() { return &st_; }

  // The servers held, as "address:port" ("[address]:port" for IPv6).
  std::vector<std::string> servers() const {
    std::vector<std::string> out;
    for (int i = 0; i < st_.nscount; ++i) {
      char text[INET6_ADDRSTRLEN] = {};
      if (const sockaddr_in6* v6 = st_._u._ext.nsaddrs[i];
          st_.nsaddr_list[i].sin_family == 0 && v6) {
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        out.push_back("[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port)));
      } else {
        inet_ntop(AF_INET, &st_.nsaddr_list[i].sin_addr, text, sizeof text);
        out.push_back(std::string(text) + ":" + std::to_string(ntohs(st_.nsaddr_list[i].sin_port)));
      }
    }
    return out;
  }

 private:
  struct __res_state st_;
  bool ready_ = false;
};

// The answer section of a query for `name` and `type`; an empty list when the name or the
// records do not exist.
struct Answer {
  // The buffer keeps its full size; only the first `len` bytes are the answer, and parsing must
  // stop there.
  std::vector<unsigned char> msg;
  int len = 0;
};

// Asks the servers MAXNS at a time (libresolv holds no more): a later group only when no
// server of the one before answered.
Result<std::optional<Answer>> query(const DnsSettings& s, const std::string& name, int type) {
  // Addresses are parsed on each query, so a bad one shows up as an error of the look-up, not when
  // the resolver is built.
  QD_TRY_ASSIGN(const auto servers, server_addresses(s));
  // With MAXNS at 3, the four default servers make two groups: indexes 0 to 2, then index 3 alone,
  // as min(3, 4 - 3) = 1.
  for (std::size_t from = 0; from < servers.size(); from += MAXNS) {
    const std::span<const sockaddr_storage> group =
        std::span(servers).subspan(from, std::min<std::size_t>(MAXNS, servers.size() - from));
    ResState st(s, group);
    if (!st.ready()) return AppError::other("the DNS resolver could not be set up");
    Answer a;
    // A DNS message over TCP has a 16-bit length, at most 65535 bytes, so any answer fits.
    a.msg.resize(65536);
    a.len = res_nquery(st.get(), name.c_str(), ns_c_in, type, a.msg.data(),
                       static_cast<int>(a.msg.size()));
    if (a.len < 0) {
      const int h = st.get()->res_h_errno;
      // These two are real answers: the name or its records do not exist. They end the search with
      // an empty optional, while other failures move on to the next group.
      if (h == HOST_NOT_FOUND || h == NO_DATA) return std::optional<Answer>{};
      continue;
    }
    // libresolv may report the full length of an answer it had to cut, so the length is held to
    // the buffer.
    if (a.len > static_cast<int>(a.msg.size())) a.len = static_cast<int>(a.msg.size());
    return std::optional<Answer>{std::move(a)};
  }
  return AppError::other("DNS query failed for " + name);
}

// Calls `each(rr, msg)` for every answer record of `type`; false when the message is broken.
template <class F>
bool for_each_record(const Answer& a, int type, F each) {
  // The parsed message points into a.msg, so the records passed to `each` are valid only while the
  // answer lives.
  ns_msg msg;
  if (ns_initparse(a.msg.data(), a.len, &msg) != 0) return false;
  const int n = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < n; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) return false;
    // The answer section can also hold the CNAME records that led to the name; they are skipped,
    // not treated as errors.
    if (ns_rr_type(rr) != type || ns_rr_class(rr) != ns_c_in) continue;
    if (!each(rr, msg)) return false;
  }
  return true;
}

// A compressed name inside rdata, expanded; false when it does not fit.
bool expand(const ns_msg& msg, const unsigned char* at, std::string& out) {
  char name[NS_MAXDNAME];
  // A compressed name may point back to anywhere earlier in the message, so the expansion needs
  // the bounds of the whole message, not just the rdata.
  if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), at, name, sizeof name) < 0) return false;
  out = name;
  // The root name ends up empty whichever way dn_expand spells it, as MxRecord and SrvRecord
  // promise.
  if (out == ".") out.clear();
  return true;
}

AppError broken(const std::string& name) {
  return AppError::other("unreadable DNS answer for " + name);
}

}  // namespace

Result<std::vector<std::string>> dns_servers_asked(const DnsSettings& s) {
  QD_TRY_ASSIGN(const auto servers, server_addresses(s));
  std::vector<std::string> out;
  for (std::size_t from = 0; from < servers.size(); from += MAXNS) {
    // Groups are formed as in query(), but the addresses are read back from the resolver state and
    // no query is sent.
    ResState st(
        s, std::span(servers).subspan(from, std::min<std::size_t>(MAXNS, servers.size() - from)));
    if (!st.ready()) return AppError::other("the DNS resolver could not be set up");
    for (auto& one : st.servers()) out.push_back(std::move(one));
  }
  return out;
}

Resolver dns_resolver(DnsSettings s) {
  Resolver r;
  // Each function captures its own copy of the settings, so the resolver does not depend on the
  // caller's object.
  r.mx = [s](const std::string& name) -> Result<std::vector<MxRecord>> {
    QD_TRY_ASSIGN(auto a, query(s, name, ns_t_mx));
    std::vector<MxRecord> out;
    if (!a) return out;
    const bool ok = for_each_record(*a, ns_t_mx, [&](const ns_rr& rr, const ns_msg& msg) {
      // Two bytes of preference and at least one of name, the root's single zero byte, make 3.
      if (ns_rr_rdlen(rr) < 3) return false;
      MxRecord m;
      m.preference = ns_get16(ns_rr_rdata(rr));
      if (!expand(msg, ns_rr_rdata(rr) + 2, m.exchange)) return false;
      out.push_back(std::move(m));
      return true;
    });
    // One malformed record fails the whole look-up; the records already read are dropped.
    if (!ok) return broken(name);
    return out;
  };
  r.txt = [s](const std::string& name) -> Result<std::vector<TxtRecord>> {
    QD_TRY_ASSIGN(auto a, query(s, name, ns_t_txt));
    std::vector<TxtRecord> out;
    if (!a) return out;
    const bool ok = for_each_record(*a, ns_t_txt, [&](const ns_rr& rr, const ns_msg&) {
      TxtRecord rec;
      const unsigned char* p = ns_rr_rdata(rr);
      const unsigned char* end = p + ns_rr_rdlen(rr);
      while (p < end) {
        const std::size_t len = *p++;
        // Each string is a length byte followed by that many bytes: 3 "abc" 2 "de" gives two
        // strings. A length of 5 with 3 bytes left is malformed.
        if (static_cast<std::size_t>(end - p) < len) return false;
        rec.emplace_back(reinterpret_cast<const char*>(p), len);
        p += len;
      }
      out.push_back(std::move(rec));
      return true;
    });
    if (!ok) return broken(name);
    return out;
  };
  r.srv = [s](const std::string& name) -> Result<std::vector<SrvRecord>> {
    QD_TRY_ASSIGN(auto a, query(s, name, ns_t_srv));
    std::vector<SrvRecord> out;
    if (!a) return out;
    const bool ok = for_each_record(*a, ns_t_srv, [&](const ns_rr& rr, const ns_msg& msg) {
      // Priority, weight and port take two bytes each, at offsets 0, 2 and 4; the target starts at
      // 6 and needs at least one byte.
      if (ns_rr_rdlen(rr) < 7) return false;
      const unsigned char* p = ns_rr_rdata(rr);
      SrvRecord v;
      v.priority = ns_get16(p);
      v.weight = ns_get16(p + 2);
      v.port = ns_get16(p + 4);
      if (!expand(msg, p + 6, v.target)) return false;
      out.push_back(std::move(v));
      return true;
    });
    if (!ok) return broken(name);
    return out;
  };
  return r;
}

Resolver canned_resolver(CannedDns tables) {
  // The three functions and their copies share one read-only table, which lives as long as the
  // last of them.
  auto t = std::make_shared<const CannedDns>(std::move(tables));
  Resolver r;
  r.mx = [t](const std::string& name) -> Result<std::vector<MxRecord>> {
    // The key must match exactly, including case. An unknown name gives an empty list, as
    // dns_resolver does for a name that does not exist.
    auto it = t->mx.find(name);
    return it == t->mx.end() ? std::vector<MxRecord>{} : it->second;
  };
  r.txt = [t](const std::string& name) -> Result<std::vector<TxtRecord>> {
    auto it = t->txt.find(name);
    return it == t->txt.end() ? std::vector<TxtRecord>{} : it->second;
  };
  r.srv = [t](const std::string& name) -> Result<std::vector<SrvRecord>> {
    auto it = t->srv.find(name);
    return it == t->srv.end() ? std::vector<SrvRecord>{} : it->second;
  };
  return r;
}

}  // namespace qd::discovery
