#pragma once
// Named contact lists: sets of addresses with display names.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct ContactListDto {
  std::int64_t id = 0;
  std::string name;
  std::int64_t count = 0;
};

struct ListMemberDto {
  std::string email;
  std::string name;
};

// Names are trimmed (Unicode white space); an empty name is stored empty.
Result<std::int64_t> create_list(sql::Connection& c, const std::string& name);
Result<void> rename_list(sql::Connection& c, std::int64_t id, const std::string& name);
// Members, then the list, in one transaction: a failure changes nothing.
Result<void> delete_list(sql::Connection& c, std::int64_t id);
// By name ignoring ASCII case, with member counts.
Result<std::vector<ContactListDto>> list_lists(sql::Connection& c);
Result<std::vector<ListMemberDto>> list_members(sql::Connection& c, std::int64_t list_id);
// The address is trimmed and lower-cased, the name trimmed; a second add with a name replaces
// the name, one without keeps it (a bare address pasted again never erases what was saved).
Result<void> add_list_member(sql::Connection& c, std::int64_t list_id, const std::string& email,
                             const std::string& name);
Result<void> remove_list_member(sql::Connection& c, std::int64_t list_id, const std::string& email);

}  // namespace qd

QD_RECORD(qd::ContactListDto, "ContactListDto",
          {field("id", &ContactListDto::id), field("name", &ContactListDto::name),
           field("count", &ContactListDto::count)})
QD_RECORD(qd::ListMemberDto, "ListMemberDto",
          {field("email", &ListMemberDto::email), field("name", &ListMemberDto::name)})
