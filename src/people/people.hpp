#pragma once
// Address completions and the ranked list of correspondents, derived from the cached mail.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

inline constexpr std::int64_t kDefaultContactsLimit = 500;
inline constexpr std::int64_t kDefaultPeopleLimit = 300;

struct PersonDto {
  std::string name;
  std::string email;
  std::int64_t count = 0;
  std::int64_t last_ts = 0;
};

// Sender and recipient texts of every folder that contain the query ("%" removed, "_" any one
// character, ASCII case ignored), in byte order; the limit is bound unchanged.
Result<std::vector<std::string>> contacts(sql::Connection& c,
                                          const std::optional<std::string>& query,
                                          std::optional<std::int64_t> limit);

// Correspondents from INBOX senders and SENT recipients, most mail first; own, hidden and
// automated addresses left out.
Result<std::vector<PersonDto>> people(sql::Connection& c, const std::optional<std::string>& query,
                                      std::optional<std::int64_t> limit);

Result<void> hide_person(sql::Connection& c, const std::string& email);
Result<void> unhide_person(sql::Connection& c, const std::string& email);


}  // namespace qd

QD_RECORD(qd::PersonDto, "PersonDto",
          {field("name", &PersonDto::name), field("email", &PersonDto::email),
           field("count", &PersonDto::count), field("last_ts", &PersonDto::last_ts)})
