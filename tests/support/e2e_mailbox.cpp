#include "support/e2e_mailbox.hpp"

namespace qd::test {

using nlohmann::json;

::testing::AssertionResult MailboxFlow::seed_mailbox(Dovecot& dv, const MailboxSetup& setup) {
  user_ = dv.new_user(setup.smtp);
  std::vector<std::filesystem::path> cas{dv.ca_file()};
  int smtp_port = 465;
  if (setup.smtp) {
    SmtpServerOptions o;
    o.user = user_.address;
    o.password = user_.password;
    smtp_.emplace(o);
    if (smtp_->starttls_port() == 0) return ::testing::AssertionFailure() << smtp_->log();
    cas.push_back(smtp_->ca_file());
    smtp_port = smtp_->starttls_port();
  }
  cas.insert(cas.end(), setup.trust.begin(), setup.trust.end());
  trust_authorities(cas);
  if (!setup.inbox.empty() && !dv.save_all(user_, "INBOX", setup.inbox))
    return ::testing::AssertionFailure() << "seeding failed";
  std::vector<json> requests = {add_account_request(setup.name, user_.address, user_.password,
                                                    dv.host(), dv.port(), smtp_port)};
  if (setup.sync)
    requests.push_back(
        {{"id", 1000}, {"cmd", "sync_account"}, {"args", {{"accountId", 1}, {"folder", "INBOX"}}}});
  requests.insert(requests.end(), setup.then.begin(), setup.then.end());
  answers_ = invoke(requests);
  for (const auto& r : requests) {
    const auto a = answers_.find(r["id"].get<int>());
    if (a == answers_.end() || !a->second.contains("ok"))
      return ::testing::AssertionFailure()
             << r["cmd"] << ": " << (a == answers_.end() ? "no answer" : a->second.dump());
  }
  return ::testing::AssertionSuccess();
}

std::optional<bool> MailboxFlow::shown_unread(const std::string& subject) {
  auto r = wd_->script(
      "const r = [...document.querySelectorAll('[data-row]')].find(r => "
      "r.textContent.includes(arguments[0])); return r ? r.classList.contains('unread') : null;",
      json::array({subject}));
  if (!r.ok() || !r.value.is_boolean()) return std::nullopt;
  return r.value.get<bool>();
}

::testing::AssertionResult MailboxFlow::refresh() {
  auto b = wd_->wait_element("[title='Refresh all inboxes']");
  if (b.empty() || !wd_->click(b)) return ::testing::AssertionFailure() << "no refresh button";
  if (!WebDriver::wait_for(
          [&] { return wd_->find_all("[title='Refresh all inboxes'].spin").empty(); }))
    return ::testing::AssertionFailure() << "the refresh never ended\n" << log();
  return ::testing::AssertionSuccess();
}

std::size_t MailboxFlow::rows_showing(const std::string& text) {
  std::size_t n = 0;
  for (const auto& r : wd_->find_all("[data-row]"))
    if (wd_->text(r).find(text) != std::string::npos) ++n;
  return n;
}

std::int64_t MailboxFlow::server_status(Dovecot& dv, const std::string& what,
                                        const std::string& folder) {
  std::string out;
  dv.doveadm({"-f", "flow", "mailbox", "status", "-u", user_.address, what, folder}, &out);
  const auto eq = out.find('=');
  return eq == std::string::npos ? -1 : std::stoll(out.substr(eq + 1));
}

}  // namespace qd::test
