#pragma once
// Every correspondent's tally (how many messages, the last date, where the address and its name
// were first seen), kept in the store. Mail stored since the last read is taken in by id; the
// store's triggers note each row already taken in that is moved, renamed, redated or deleted.
// A read brings the tallies of the addresses those rows named (before and after) up to date,
// so a read after new mail costs what changed.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// Where an address was seen: inbox senders before sent recipients, then by message id, then by
// place in the recipient list.
struct SeenAt {
  int pass = 0;
  std::int64_t id = 0;
  std::size_t place = 0;
  auto operator<=>(const SeenAt&) const = default;
};

struct Tally {
  std::string name;  // the name the address was first seen with
  std::int64_t count = 0;
  std::int64_t last_ts = 0;  // never below 0
  SeenAt first;
  SeenAt named;  // where `name` was seen
};

// Every correspondent in first-seen order, before own, hidden and automated addresses are left
// out.
using SeenTallies = std::vector<std::pair<std::string, Tally>>;

// Takes in the mail stored since the last read and the noted changes: the tallies and the
// contact texts (`contact_texts`: every distinct sender and recipient text) are then current.
Result<void> update_kept_correspondents(sql::Connection& c);

// The kept tallies, after the changes noted since the last read are applied (or the whole table
// is filled, the first time). A store that cannot be written gets them counted afresh.
Result<SeenTallies> read_correspondent_tallies(sql::Connection& c);

// The same, counted from every message again without touching the kept table.
Result<SeenTallies> count_correspondents(sql::Connection& c);

}  // namespace qd
