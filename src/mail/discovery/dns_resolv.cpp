// The libresolv backend of the discovery resolver.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>
#include <memory>
#include <optional>

#include "mail/discovery/dns.hpp"

namespace qd::discovery {

namespace {

// A resolver state set up for one query and closed after it.
class ResState {
 public:
  explicit ResState(const DnsSettings& s) {
    std::memset(&st_, 0, sizeof st_);
    if (res_ninit(&st_) != 0) return;
    ready_ = true;
    if (!s.server_address.empty()) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(s.server_port);
      if (inet_pton(AF_INET, s.server_address.c_str(), &addr.sin_addr) != 1) {
        ready_ = false;
        return;
      }
      st_.nsaddr_list[0] = addr;
      st_.nscount = 1;
    }
    st_.retrans = static_cast<int>(s.timeout.count());
    st_.retry = s.attempts;
  }
  ~ResState() {
    if (ready_) res_nclose(&st_);
  }
  ResState(const ResState&) = delete;
  ResState& operator=(const ResState&) = delete;
  bool ready() const { return ready_; }
  res_state get() { return &st_; }

 private:
  struct __res_state st_;
  bool ready_ = false;
};

// The answer section of a query for `name` and `type`; an empty list when the name or the
// records do not exist.
struct Answer {
  std::vector<unsigned char> msg;
  int len = 0;
};

Result<std::optional<Answer>> query(const DnsSettings& s, const std::string& name, int type) {
  ResState st(s);
  if (!st.ready()) return AppError::other("the DNS resolver could not be set up");
  Answer a;
  a.msg.resize(65536);
  a.len = res_nquery(st.get(), name.c_str(), ns_c_in, type, a.msg.data(),
                     static_cast<int>(a.msg.size()));
  if (a.len < 0) {
    const int h = st.get()->res_h_errno;
    if (h == HOST_NOT_FOUND || h == NO_DATA) return std::optional<Answer>{};
    return AppError::other("DNS query failed for " + name);
  }
  if (a.len > static_cast<int>(a.msg.size())) a.len = static_cast<int>(a.msg.size());
  return std::optional<Answer>{std::move(a)};
}

// Calls `each(rr, msg)` for every answer record of `type`; false when the message is broken.
template <class F>
bool for_each_record(const Answer& a, int type, F each) {
  ns_msg msg;
  if (ns_initparse(a.msg.data(), a.len, &msg) != 0) return false;
  const int n = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < n; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) return false;
    if (ns_rr_type(rr) != type || ns_rr_class(rr) != ns_c_in) continue;
    if (!each(rr, msg)) return false;
  }
  return true;
}

// A compressed name inside rdata, expanded; false when it does not fit.
bool expand(const ns_msg& msg, const unsigned char* at, std::string& out) {
  char name[NS_MAXDNAME];
  if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), at, name, sizeof name) < 0) return false;
  out = name;
  if (out == ".") out.clear();
  return true;
}

AppError broken(const std::string& name) {
  return AppError::other("unreadable DNS answer for " + name);
}

}  // namespace

Resolver system_resolver(DnsSettings s) {
  Resolver r;
  r.mx = [s](const std::string& name) -> Result<std::vector<MxRecord>> {
    QD_TRY_ASSIGN(auto a, query(s, name, ns_t_mx));
    std::vector<MxRecord> out;
    if (!a) return out;
    const bool ok = for_each_record(*a, ns_t_mx, [&](const ns_rr& rr, const ns_msg& msg) {
      if (ns_rr_rdlen(rr) < 3) return false;
      MxRecord m;
      m.preference = ns_get16(ns_rr_rdata(rr));
      if (!expand(msg, ns_rr_rdata(rr) + 2, m.exchange)) return false;
      out.push_back(std::move(m));
      return true;
    });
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
  auto t = std::make_shared<const CannedDns>(std::move(tables));
  Resolver r;
  r.mx = [t](const std::string& name) -> Result<std::vector<MxRecord>> {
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
