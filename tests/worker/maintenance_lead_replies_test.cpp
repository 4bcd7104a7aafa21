// The start-up maintenance task's sweep for leads who answered while the program was closed.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "platform/app.hpp"
#include "support/mail_store.hpp"
#include "worker/maintenance.hpp"

namespace qd {
namespace {

// Puts the same in-sequence lead through the task with and without mail from its address, so the
// second pass proves that a silent lead and its scheduled touch are left alone.
TEST(MaintenanceLeadReplies, MarksRepliedLeadsAndLogsTheCount) {
  for (bool with_reply : {true, false}) {
    SCOPED_TRACE(with_reply);
    test::MailStore store;
    store.add_account();
    App app;
    app.manage(store.db());
    app.clock = Clock::fixed(1'800'000'000);
    store.exec("INSERT INTO leads (id, email, status) VALUES (1, 'ann@acme.com', 'in_sequence')");
    store.exec("INSERT INTO sequences (id, lead_id, pathway, status) VALUES (1, 1, 'p', 'active')");
    store.exec(
        "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, "
        "status) VALUES (1, 1, 0, 's', 'b', 'scheduled')");
    // The sender's capitals differ from the lead's lower-case address, so the match has to ignore
    // case.
    if (with_reply) store.add({.from_addr = "Ann@Acme.com", .date_ts = 1'700'000'000});

    // get() blocks until the task has finished, so the queries below read its final state; it also
    // rethrows anything the task threw.
    rt::asio::co_spawn(rt::io(),
                       startup_maintenance_task(app.db(), app.clock,
                                                {.initial_delay = std::chrono::milliseconds(0)}),
                       rt::asio::use_future)
        .get();

    auto g = store.lock();
    // replied_at takes the clock's time, 1800000000, not the mail's 1700000000. COALESCE is needed
    // because joining a NULL with || would make the whole text NULL.
    EXPECT_EQ(*g->query_scalar<std::string>("SELECT status || '/' || COALESCE(replied_at, '-') "
                                            "FROM leads"),
              with_reply ? "replied/1800000000" : "in_sequence/-");
    EXPECT_EQ(*g->query_scalar<std::string>("SELECT status FROM sequence_touches"),
              with_reply ? "stopped" : "scheduled");
    g.unlock();
    const auto lines = store.log_lines();
    const bool logged =
        std::find(lines.begin(), lines.end(),
                  "outreach: marked 1 lead(s) as already-replied at startup") != lines.end();
    EXPECT_EQ(logged, with_reply);
  }
}

}  // namespace
}  // namespace qd
