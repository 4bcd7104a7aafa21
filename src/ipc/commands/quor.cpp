// The maker's services: connecting, agents and their buyers, agent creation and research
// runs, and the lead synchronisation; each argument struct beside its body.
#include "integrations/quor/agent_buyers.hpp"
#include "integrations/quor/agent_overview.hpp"
#include "integrations/quor/agent_runs.hpp"
#include "integrations/quor/lead_sync.hpp"
#include "integrations/quor/session.hpp"
#include "ipc/bind_all.hpp"

namespace qd::ipc {

namespace {

// All five fields are strings and go to quor_connect by position, so two swapped arguments would
// still compile; keep the order of the call below in step with that function.
struct QuorConnect {
  std::string kind;
  std::string url;
  std::string anon_key;
  std::string email;
  std::string password;
  static constexpr auto args() {
    return std::tuple{arg("kind", &QuorConnect::kind), arg("url", &QuorConnect::url),
                      arg("anonKey", &QuorConnect::anon_key), arg("email", &QuorConnect::email),
                      arg("password", &QuorConnect::password)};
  }
};

// The agent's id is text, unlike the integer ids of the local rows.
struct ByAgent {
  std::string agent_id;
  static constexpr auto args() { return std::tuple{arg("agentId", &ByAgent::agent_id)}; }
};

struct CreateAgent {
  std::string agent_name;
  std::string company;
  std::string products;
  std::vector<std::string> markets;
  std::vector<std::string> buyer_types;
  std::int64_t per_week = 0;
  static constexpr auto args() {
    return std::tuple{
        arg("agentName", &CreateAgent::agent_name),   arg("company", &CreateAgent::company),
        arg("products", &CreateAgent::products),      arg("markets", &CreateAgent::markets),
        arg("buyerTypes", &CreateAgent::buyer_types), arg("perWeek", &CreateAgent::per_week)};
  }
};

}  // namespace

// Every command here is asynchronous and builds its context from the app for each call; run_async
// takes no store lock for them. The invocation, with the decoded arguments in it, stays in
// run_async's frame until the returned task has finished.
void bind_quor_commands(BodyRegistry& r) {
  r.async<QuorConnect>("quor_connect", [](Invocation& inv, const QuorConnect& a) {
    return quor_connect(quor_context(*inv.app), a.kind, a.url, a.anon_key, a.email, a.password);
  });
  r.async("quor_sync", [](Invocation& inv) { return quor_sync(quor_context(*inv.app)); });
  r.async("quor_agents", [](Invocation& inv) { return quor_agents(quor_context(*inv.app)); });
  r.async<ByAgent>("quor_agent_buyers", [](Invocation& inv, const ByAgent& a) {
    return quor_agent_buyers(quor_context(*inv.app), a.agent_id);
  });
  r.async<CreateAgent>("quor_create_agent", [](Invocation& inv, const CreateAgent& a) {
    // Filled by position: the three strings come first, then the two lists, then the number. A
    // swapped pair of the same type would compile unnoticed. The values are copied because the
    // arguments are const; the finished record is then moved into the call.
    NewAgent agent{a.agent_name, a.company, a.products, a.markets, a.buyer_types, a.per_week};
    return quor_create_agent(quor_context(*inv.app), std::move(agent));
  });
  r.async<ByAgent>("quor_discover", [](Invocation& inv, const ByAgent& a) {
    return quor_discover(quor_context(*inv.app), a.agent_id);
  });
}

}  // namespace qd::ipc
