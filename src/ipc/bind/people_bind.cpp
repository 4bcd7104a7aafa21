/*
 * Binds the commands for contacts, people and contact lists, all on the database connection.
 * Lookups take an optional query and limit, and an omitted one is passed on as empty so that the
 * called function decides what it means. Listings with a JSON helper are unwrapped first, while
 * the remaining results go whole to the shared converters, which also deal with their errors.
 */
#include "ipc/bind_all.hpp"
#include "ipc/ipc_results.hpp"
#include "ipc/people/contact_lists.hpp"
#include "ipc/people/people_commands.hpp"

namespace qd::ipc {

void bind_people_commands(BodyRegistry& r) {
  r.sync("contacts", [](Invocation& inv) -> Result<OJson> {
    // Uses the shared value converter, whereas people below unwraps its list and calls
    // people_json, so a change to one reply form does not carry over to the other.
    return value_result_to_ipc(
        contacts(inv.conn(), inv.args.opt_text("query"), inv.args.opt_i64("limit")));
  });
  r.sync("people", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list,
                  people(inv.conn(), inv.args.opt_text("query"), inv.args.opt_i64("limit")));
    return people_json(list);
  });
  r.sync("hide_person", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(hide_person(inv.conn(), inv.args.text("email")));
  });
  r.sync("unhide_person", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(unhide_person(inv.conn(), inv.args.text("email")));
  });
  r.sync("create_list", [](Invocation& inv) -> Result<OJson> {
    return value_result_to_ipc(create_list(inv.conn(), inv.args.text("name")));
  });
  r.sync("rename_list", [](Invocation& inv) -> Result<OJson> {
    // The list is called id when it is itself renamed or deleted, but listId in the commands about
    // its members.
    return unit_result_to_ipc(rename_list(inv.conn(), inv.args.i64("id"), inv.args.text("name")));
  });
  r.sync("delete_list", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(delete_list(inv.conn(), inv.args.i64("id")));
  });
  r.sync("list_lists", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_lists(inv.conn()));
    return contact_lists_json(list);
  });
  r.sync("list_members", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_members(inv.conn(), inv.args.i64("listId")));
    return list_members_json(list);
  });
  r.sync("add_list_member", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // email comes before name, and both are strings, so a swap would go unnoticed by the compiler.
    return unit_result_to_ipc(
        add_list_member(inv.conn(), a.i64("listId"), a.text("email"), a.text("name")));
  });
  r.sync("remove_list_member", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // A member is picked out by list and email together; the name plays no part.
    return unit_result_to_ipc(remove_list_member(inv.conn(), a.i64("listId"), a.text("email")));
  });
}

}  // namespace qd::ipc
