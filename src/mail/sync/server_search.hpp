#pragma once
// Deep search on the servers: every account searched at once on its cached session, folder
// after folder, for the terms the search of the store reads; the envelopes found are written
// into `messages` under the keys the synchronisations use (never as a second row of a message
// the account holds) and reported with `search-hits` and `search-progress`.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/imap/imap_client.hpp"
#include "platform/task_context.hpp"

namespace qd {

struct ServerSearchOptions {
  // Each request of an account's search (LIST, SELECT, UID SEARCH, each FETCH set): past
  // it the request is abandoned, the session evicted and that account's search ends.
  std::chrono::milliseconds request{60'000};
  std::size_t hits_per_folder = 400;  // the newest
  std::size_t fetch_set = 200;
  imap::ClientLimits limits;  // for connecting a session
};

// The folders of a listing that a search looks in, in listing order: only the first
// "all mail" folder when there is one, else all but Trash, spam and drafts folders.
std::vector<std::string> folders_to_search(const std::vector<imap::Folder>& folders);

// The number of hits the store holds for the search (rows new, refreshed, or already there
// for the same message); 0 at once for a query of fewer than two characters or without a
// term.
rt::Task<Result<std::uint64_t>> search_server(TaskContext ctx, std::string query,
                                              ServerSearchOptions opt = {});

}  // namespace qd
