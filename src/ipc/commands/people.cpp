// The people, contact and contact-list commands: each argument struct beside its body.
#include "people/people.hpp"
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "ipc/ipc_results.hpp"
#include "ipc/store_on_pool.hpp"
#include "people/contact_lists.hpp"

namespace qd::ipc {

namespace {

// Shared by "contacts" and "people". Both fields are handed on exactly as they came, so what an
// absent query or limit means is decided in those two functions, not here.
struct PeopleQuery {
  std::optional<std::string> query;
  std::optional<std::int64_t> limit;
  static constexpr auto args() {
    return std::tuple{arg("query", &PeopleQuery::query), arg("limit", &PeopleQuery::limit)};
  }
};

// The address is passed on as typed by the page; hide_person and unhide_person take the same
// argument, so one undoes the other with an identical request.
struct ByEmail {
  std::string email;
  static constexpr auto args() { return std::tuple{arg("email", &ByEmail::email)}; }
};

struct ByName {
  std::string name;
  static constexpr auto args() { return std::tuple{arg("name", &ByName::name)}; }
};

struct RenameList {
  std::int64_t id = 0;
  std::string name;
  static constexpr auto args() {
    return std::tuple{arg("id", &RenameList::id), arg("name", &RenameList::name)};
  }
};

// Here the list's id travels as `listId`, whereas rename_list and delete_list read it as `id`; the
// page has to use the key of the command it calls.
struct ByList {
  std::int64_t list_id = 0;
  static constexpr auto args() { return std::tuple{arg("listId", &ByList::list_id)}; }
};

struct AddListMember {
  std::int64_t list_id = 0;
  std::string email;
  std::string name;
  static constexpr auto args() {
    return std::tuple{arg("listId", &AddListMember::list_id), arg("email", &AddListMember::email),
                      arg("name", &AddListMember::name)};
  }
};

struct RemoveListMember {
  std::int64_t list_id = 0;
  std::string email;
  static constexpr auto args() {
    return std::tuple{arg("listId", &RemoveListMember::list_id),
                      arg("email", &RemoveListMember::email)};
  }
};

}  // namespace

// The kind chosen here, sync or async, must agree with the command's line in the command table,
// because the dispatcher's bind panics on a mismatch or an unknown name.
void bind_people_commands(BodyRegistry& r) {
  // The first call after the tallies are emptied (a new store, a deep sync) counts every
  // message: off the window's thread.
  r.async<PeopleQuery>("contacts", [](Invocation& inv, const PeopleQuery& a) {
    // The query and limit are captured by copy, so the job on the pool holds no reference to the
    // decoded arguments. It works on the connection it is given, not on inv.conn().
    return on_pool(
        inv, [q = a.query, limit = a.limit](sql::Connection& c) { return contacts(c, q, limit); });
  });
  r.async<PeopleQuery>("people", [](Invocation& inv, const PeopleQuery& a) {
    return on_pool(
        inv, [q = a.query, limit = a.limit](sql::Connection& c) { return people(c, q, limit); });
  });
  // From here on the bodies are synchronous: they run on the caller's thread under the store lock
  // that the dispatcher took, so slow work added to one would hold up both.
  r.sync<ByEmail>("hide_person", [](Invocation& inv, const ByEmail& a) {
    return hide_person(inv.conn(), a.email);
  });
  r.sync<ByEmail>("unhide_person", [](Invocation& inv, const ByEmail& a) {
    return unhide_person(inv.conn(), a.email);
  });
  r.sync<ByName>("create_list",
                 [](Invocation& inv, const ByName& a) { return create_list(inv.conn(), a.name); });
  r.sync<RenameList>("rename_list", [](Invocation& inv, const RenameList& a) {
    return rename_list(inv.conn(), a.id, a.name);
  });
  r.sync<ById>("delete_list",
               [](Invocation& inv, const ById& a) { return delete_list(inv.conn(), a.id); });
  r.sync("list_lists", [](Invocation& inv) { return list_lists(inv.conn()); });
  r.sync<ByList>("list_members", [](Invocation& inv, const ByList& a) {
    return list_members(inv.conn(), a.list_id);
  });
  r.sync<AddListMember>("add_list_member", [](Invocation& inv, const AddListMember& a) {
    return add_list_member(inv.conn(), a.list_id, a.email, a.name);
  });
  r.sync<RemoveListMember>("remove_list_member", [](Invocation& inv, const RemoveListMember& a) {
    return remove_list_member(inv.conn(), a.list_id, a.email);
  });
}

}  // namespace qd::ipc
