#include "mail/account/connection_test.hpp"

#include "mail/account/imap_session.hpp"

namespace qd {

rt::Task<Result<std::vector<std::string>>> test_account(NewAccount input,
                                                        imap::ClientLimits limits) {
  AccountRecord account;
  account.id = 0;
  account.name = input.name;
  account.email = input.email;
  account.imap_host = input.imap_host;
  account.imap_port = input.imap_port;
  account.smtp_host = input.smtp_host;
  account.smtp_port = input.smtp_port;
  auto connect = connect_with_password(account, std::move(input.password), limits);
  auto client = co_await std::move(connect);
  if (!client) co_return std::move(client).error();
  auto list = (*client)->list_folders();
  auto folders = co_await std::move(list);
  auto logout = (*client)->logout();
  co_await std::move(logout);
  if (!folders) co_return std::move(folders).error();
  std::vector<std::string> names;
  for (const auto& f : *folders) names.push_back(f.name);
  co_return names;
}

}  // namespace qd
