// Large arguments through the real window's bridge: they are parsed beside the window's
// thread, and every kind of command and failure answers as a small argument does.
#include <gtest/gtest.h>

#include "support/e2e.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

TEST_F(E2eFlow, LargeArgumentsAnswerAsSmallOnesDo) {
  QD_REQUIRE_COMMANDS("client_log", "get_setting", "list_accounts", "stage_draft_attachment");
  ASSERT_TRUE(launch());
  ASSERT_FALSE(wd_->wait_element("[data-testid=welcome]", "Add your inbox").empty()) << log();
  // Each case is sent twice, at a few bytes and at megabytes, side by side with the others.
  auto r = wd_->async_script(R"JS(
    const done = arguments[arguments.length - 1];
    const q = window.__QUORDESK__;
    const pad = (n) => 'p'.repeat(n);
    const file = (n) => ({ filename: 'big.bin', mime: 'application/octet-stream',
                           data_b64: btoa('x'.repeat(n)) });
    const cases = [];
    for (const n of [3, 3000000]) {
      cases.push(['async command', q.invoke('stage_draft_attachment', { attachment: file(n) })]);
      cases.push(['sync command', q.invoke('client_log', { msg: 'big line ' + n + ' ' + pad(n / 10) })]);
      cases.push(['unknown command', q.invoke('no_such_command', { pad: pad(n) })]);
      cases.push(['wrong argument', q.invoke('stage_draft_attachment', { attachment: 7, pad: pad(n) })]);
    }
    Promise.all(cases.map(([what, p]) => p.then((ok) => ({ what, ok: typeof ok === 'number' ? 'number' : ok }),
                                                 (err) => ({ what, err: String(err) }))))
      .then(done);
  )JS");
  ASSERT_TRUE(r.ok()) << r.error << log();
  ASSERT_EQ(r.value.size(), 8u) << r.value.dump();
  for (std::size_t i = 0; i < 4; ++i) {
    const json& small = r.value[i];
    const json& large = r.value[i + 4];
    SCOPED_TRACE(small.dump());
    EXPECT_EQ(large, small);
  }
  EXPECT_EQ(r.value[0], (json{{"what", "async command"}, {"ok", "number"}}));
  EXPECT_EQ(r.value[1], (json{{"what", "sync command"}, {"ok", nullptr}}));
  EXPECT_NE(r.value[2].value("err", "").find("not found"), std::string::npos);
  EXPECT_NE(r.value[3].value("err", "").find("invalid args"), std::string::npos);
  EXPECT_NE(log().find("client: big line 3000000 "), std::string::npos);
}

}  // namespace
}  // namespace qd::test
