// Lists the commands that still have no body. Building a command's body removes its name
// here, so the list shrinks visibly; a body that goes missing shows up as a new name.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"

namespace qd::ipc {
namespace {

const char* kNotImplementedYet =
    "quor_connect quor_sync quor_agents quor_agent_buyers "
    "quor_create_agent quor_discover list_memories save_memories delete_memory "
    "update_memory record_tolvin_draft "
    "finalize_tolvin_draft tolvin_corrections tolvin_stats set_memory_embedding "
    "memories_needing_embedding search_memories messages_needing_embedding "
    "set_message_embedding embedding_progress search_messages_vector gcal_connect "
    "gcal_sync gcal_create_event gcal_update_event "
    "gcal_delete_event caldav_sync "
    "push_local_events_to_google ";

TEST(UnimplementedCommands, PrintsTheRemainingList) {
  App app;
  Dispatcher d(app);
  const auto names = d.unimplemented_names();
  std::cout << "commands not implemented yet (" << names.size() << " of " << command_table().size()
            << "):\n";
  for (const auto& n : names) std::cout << "  " << n << "\n";

  std::vector<std::string> expected;
  std::istringstream in(kNotImplementedYet);
  for (std::string n; in >> n;) expected.push_back(n);
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace qd::ipc
