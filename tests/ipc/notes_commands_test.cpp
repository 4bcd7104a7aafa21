// The Joplin notes commands bound with short HTTP limits: a Joplin that accepts a request and
// then never answers ends the command with an error instead of holding it for ever.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "ipc/command_harness.hpp"
#include "ipc/commands/notes.hpp"
#include "platform/credential_slots.hpp"
#include "support/joplin_fake.hpp"
#include "support/secret_service.hpp"

namespace qd {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(NotesCommands, FrozenJoplinEndsTheCommand) {
  QD_REQUIRE_SECRET_SERVICE();
  const std::string token = "Stall-Token-77e1";
  test::JoplinFake fake(token);
  ASSERT_TRUE(fake.ok());
  fake.set_state({{"token", token},
                  {"folders", {{{"id", "f1"}, {"title", "Work"}}}},
                  {"notes", json::array()}});
  auto creds = make_secret_service_store();
  ASSERT_TRUE(forget_slots(*creds, slot::kJoplin).ok());

  App app;
  app.credentials = creds;
  net::HttpLimits limits;
  limits.connect = 2s;
  limits.low_speed_time = 1s;
  ipc::Dispatcher d(app,
                    [limits](ipc::BodyRegistry& r) { ipc::bind_notes_commands_with(r, limits); });

  fake.set_switches({{"stall", "/ping"}});
  EXPECT_EQ(
      test::await_command(d, "joplin_connect", {{"token", token}, {"port", fake.port()}}).error,
      "No Joplin found on port " + std::to_string(fake.port()) +
          ". Open Joplin desktop → Tools → Options → Web Clipper and turn it on.");
  fake.set_switches({{"stall", "/folders"}});
  EXPECT_EQ(
      test::await_command(d, "joplin_connect", {{"token", token}, {"port", fake.port()}}).error,
      "network error: error sending request");
  EXPECT_FALSE(read_slot(*creds, slot::kJoplinToken));

  fake.set_switches(json::object());
  ASSERT_TRUE(
      test::await_command(d, "joplin_connect", {{"token", token}, {"port", fake.port()}}).ok);
  fake.set_switches({{"stall", "/notes"}});
  const json calls[] = {
      {"joplin_notes", json::object()},
      {"joplin_note", {{"id", "n1"}}},
      {"joplin_create_note", {{"title", "t"}, {"body", "b"}}},
      {"joplin_update_note", {{"id", "n1"}, {"title", "t"}, {"body", "b"}}},
  };
  // All at once: each waits out the low-speed limit on its own.
  std::vector<std::future<test::Answer>> waiting;
  for (const auto& c : calls)
    waiting.push_back(std::async(std::launch::async, [&d, &c] {
      return test::await_command(d, c[0].get<std::string>(), c[1]);
    }));
  for (std::size_t i = 0; i < waiting.size(); ++i)
    EXPECT_EQ(waiting[i].get().error, "network error: error sending request") << calls[i][0];
  // The listing of notebooks still answers beside the frozen notes.
  EXPECT_EQ(test::await_command(d, "joplin_folders", json::object()).value,
            OJson::parse(R"([{"id":"f1","title":"Work"}])"));
}

}  // namespace
}  // namespace qd
