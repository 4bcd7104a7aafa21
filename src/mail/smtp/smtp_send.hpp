#pragma once
// The one routine every outgoing message goes through: build, deliver, then file the same
// bytes in Sent in the background, kept in the store until the server holds them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/records.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/account/account_record.hpp"
#include "mail/imap/imap_client.hpp"
#include "mail/mime/mime_builder.hpp"
#include "mail/smtp/smtp_transfer.hpp"
#include "platform/task_context.hpp"
#include "store/db.hpp"

namespace qd {

class CredentialStore;

// Files a sent message's bytes in the account's Sent folder; runs detached, fails silently.
using SentCopy = std::function<void(AccountRecord, std::shared_ptr<const std::string>)>;

struct SmtpDeps {
  std::shared_ptr<CredentialStore> credentials;
  SmtpTimeouts timeouts;
  MimeBuildEnv mime;
  SentCopy sent_copy;  // empty: the copy is kept in `db` and filed from there
  // Where a copy waits until the server holds it; none: append_to_sent, and a failed copy is
  // lost.
  std::shared_ptr<Db> db;
  // Ports spoken to with implicit TLS; every other port uses STARTTLS. Tests add the random
  // port of their TLS server.
  std::vector<std::uint16_t> implicit_tls_ports{465};
};

// The context's store, credential store and clock, and the default limits.
SmtpDeps smtp_deps_for(const TaskContext& ctx);

// False for accounts whose IMAP or SMTP host name holds "gmail" or "google" (any case):
// those servers file sent mail themselves.
bool sent_copy_wanted(const AccountRecord& account);

// Files the bytes in the account's Sent folder over a fresh IMAP connection (never the
// cached interactive one), APPEND marked \Seen. The steps' first failure is the result.
rt::Task<Result<void>> file_sent_copy(AccountRecord account, std::shared_ptr<CredentialStore> creds,
                                      std::shared_ptr<const std::string> bytes,
                                      imap::ClientLimits limits = {});

// The Sent copy as a detached task, skipped where sent_copy_wanted says so, for a send with
// no store to keep the copy in; nobody waits for it, and its failure is dropped without a
// word. It holds `creds` until its last step is done.
void append_to_sent(AccountRecord account, std::shared_ptr<const std::string> bytes,
                    std::shared_ptr<CredentialStore> creds);

// Builds and sends. With a non-blank Bcc the envelope is To, Cc and Bcc of the input;
// otherwise the To and Cc headers of the built message. Address fields that could add
// recipients or header lines are refused first (check_outgoing_addresses). Answers the
// Message-ID the message went out with.
rt::Task<Result<std::string>> smtp_send(SmtpDeps deps, AccountRecord account, SendInput input);
// The same, for a sender that keeps no Message-ID.
rt::Task<Result<void>> smtp_send_only(SmtpDeps deps, AccountRecord account, SendInput input);

// The send_message command on the context's store: account load, the log lines, the send,
// the answered mark.
rt::Task<Result<void>> send_message(TaskContext ctx, SmtpDeps deps, SendInput input);

}  // namespace qd
