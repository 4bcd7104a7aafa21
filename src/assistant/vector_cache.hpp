#pragma once
// The int8 copies of the stored vectors (vector_index.hpp), one per kind of vector, kept with
// the store connection for its life (one of the program's process caches). They follow the
// store: rows this connection changes are re-read before the next search, and a commit by
// another connection (PRAGMA data_version) reloads the whole copy.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "assistant/vector_index.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// Where one kind of vector lives, as the search reads it. Every statement yields the
// embedding BLOB as its last column.
struct VectorSource {
  std::string_view table;         // whose row changes can change a vector; its rowid is the id
  std::string_view stored;        // id, embedding of every stored vector
  std::string_view one;           // the embedding of id ?1; no row without one
  std::string_view eligible;      // id, embedding of every vector the search may return, by id
  std::string_view eligible_one;  // the embedding of id ?1 when the search may return it
};

class VectorCache {
 public:
  explicit VectorCache(sql::Connection& c);

  // The copy of `src`'s vectors, brought up to date with the store.
  Result<const VectorIndex*> fresh(sql::Connection& c, const VectorSource& src);

 private:
  struct Entry {
    VectorIndex index;
    bool loaded = false;
    std::int64_t data_version = 0;
    std::unordered_set<std::int64_t> changed;  // ids to read again
  };
  std::map<std::string, Entry, std::less<>> by_table_;
};

}  // namespace qd
