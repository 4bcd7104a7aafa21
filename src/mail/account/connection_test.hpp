#pragma once
// The add-inbox dialog's check of IMAP settings and password before the account is saved.
#include <string>
#include <vector>

#include "lib/records.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/imap/imap_client.hpp"

namespace qd {

// Connects with the given settings on a fresh connection (never cached), logs in and lists
// the folders: their names in the server's order, or the error. The password stays in
// memory: nothing is written to the store or the credential store.
rt::Task<Result<std::vector<std::string>>> test_account(NewAccount input,
                                                        imap::ClientLimits limits = {});

}  // namespace qd
