#pragma once
// Replies and delivery reports that a server rule or another device filed away before the
// program saw them: the store keeps the inbox only, so before touches go out the sending
// account's other folders are asked, once a run and on one connection, for mail from the
// leads about to be mailed, from their companies, and from the mail system about them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/runtime.hpp"
#include "mail/account/account_record.hpp"
#include "mail/imap/imap_client.hpp"
#include "outreach/reply_mail.hpp"

namespace qd {

class CredentialStore;

// A lead about to be mailed and when we last wrote to it (0: never).
struct FiledAsk {
  std::string address;  // lower-cased
  std::int64_t since = 0;
};

// Where a found message lies on the server.
struct FiledMessage {
  std::string folder;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};

struct FiledMail {
  // Mail from the asked addresses and from their company domains, added as the inbox's rows
  // are (add_received_mail, so no automatic answer); an entry's id is its place in `where`.
  // No delivery report is among it.
  MailCorrespondence mail;
  std::vector<FiledMessage> where;
  // The delivery reports found, newest first, for the bounce rule the inbox's go through
  // (filed, with their place in `where` as id).
  std::vector<BounceReport> reports;
  // Addresses some folder could not be searched for, with why; their touches wait.
  std::unordered_map<std::string, std::string> unsearched;
};

struct FiledSearchLimits {
  // Each request (LIST, SELECT, SEARCH, FETCH): past it the connection is closed and what
  // was not searched yet is unsearched.
  std::chrono::milliseconds request{30'000};
  std::size_t addresses_per_search = 20;
  std::size_t fetch_set = 200;
  imap::ClientLimits client;
};

// The folders of a listing a filed reply may be in, in listing order: every selectable one
// but the inbox (the store holds it), Sent and Drafts. Spam and Trash (a reply read and
// deleted on the phone) are searched.
std::vector<std::string> filed_reply_folders(const std::vector<imap::Folder>& folders);

// Searches the folders on a connected client. One that cannot be searched leaves every
// address it was asked for unsearched. Addresses must be real ones (lead_address_problem):
// one that is not fails the search of every address asked with it.
rt::Task<FiledMail> search_filed_mail_on(imap::Client& client, std::vector<FiledAsk> asks,
                                         FiledSearchLimits limits = {});

// The same on a connection of its own to the account's server, logged out after; every
// address is unsearched when the server cannot be reached or listed.
rt::Task<FiledMail> search_filed_mail(AccountRecord account, std::shared_ptr<CredentialStore> creds,
                                      std::vector<FiledAsk> asks, FiledSearchLimits limits = {});

}  // namespace qd
