// Lead, sequence and pathway commands end to end through the qd-invoke tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "support/invoke_tool.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using nlohmann::json;

// One batch of commands goes through the tool on an empty store, and each answer is looked up by
// its request id. The requests build on each other, so their order matters: request 1 creates lead
// 1, request 3 gives that lead a sequence, and requests 4 and 7 try to start it. Both attempts are
// refused, each for a different reason, which is why request 8 still sees a draft.
TEST(QdInvokeOutreach, LeadToActiveSequence) {
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  const json touches = json::array(
      {{{"step", 1}, {"day_offset", 0}, {"subject", "Hello"}, {"body", "Dear {{first_name}},"}},
       {{"step", 2}, {"day_offset", 3}, {"subject", "Again"}, {"body", "b"}}});
  auto answers = test::invoke_tool(
      dir.path(),
      {
          {{"id", 1},
           {"cmd", "add_lead"},
           {"args", {{"email", " Ann@Acme.com "}, {"name", "Ann"}}}},
          {{"id", 2},
           {"cmd", "import_leads"},
           {"args", {{"rows", json::array({{{"email", "b@x.com"}}, {{"email", "nope"}}})}}}},
          {{"id", 3},
           {"cmd", "create_sequence"},
           {"args", {{"leadId", 1}, {"pathway", "general"}, {"touches", touches}}}},
          {{"id", 4},
           {"cmd", "activate_sequence"},
           {"args", {{"seqId", 1}, {"sendAts", json::array({100, 200})}}}},
          {{"id", 6},
           {"cmd", "set_setting"},
           {"args", {{"key", "outreach_from"}, {"value", "nobody@acme.com"}}}},
          {{"id", 7},
           {"cmd", "activate_sequence"},
           {"args", {{"seqId", 1}, {"sendAts", json::array({100})}}}},
          {{"id", 8}, {"cmd", "list_sequences"}, {"args", json::object()}},
          {{"id", 9},
           {"cmd", "find_lead_reply"},
           {"args", {{"email", "ann@acme.com"}, {"since", 0}}}},
          {{"id", 10},
           {"cmd", "create_sequence"},
           {"args", {{"leadId", 1}, {"pathway", "general"}, {"touches", "x"}}}},
          {{"id", 11},
           {"cmd", "save_pathway"},
           {"args",
            {{"key", " Trade Buyers "}, {"label", "Trade"}, {"description", ""}, {"sort", 1}}}},
          {{"id", 12}, {"cmd", "list_pathways"}, {"args", json::object()}},
      });
  EXPECT_EQ(answers[1]["ok"], 1);
  // One bad row does not stop the import: the valid address is stored and the other is reported
  // with its row number, counted from 1.
  EXPECT_EQ(answers[2]["ok"]["inserted"], 1);
  EXPECT_EQ(answers[2]["ok"]["refused"],
            json::parse(R"([{"row":2,"email":"nope","error":"That doesn't look like an email )"
                        R"(address."}])"));
  EXPECT_EQ(answers[3]["ok"], 1);
  // At request 4 no sender address is set; request 6 sets one, so request 7 gets past this check
  // to the next.
  EXPECT_EQ(answers[4]["err"],
            "Choose the inbox your outreach sends from before starting a sequence — Outreach → "
            "Leads → Your outreach identity.");
  // The sender is now set, but the store has no account for it. The missing inbox is what gets
  // reported, although only one send time is given for two touches.
  EXPECT_EQ(answers[7]["err"],
            "Connect nobody@acme.com as an inbox first — that's the address your outreach sends "
            "from. You can change it in Outreach settings.");
  ASSERT_EQ(answers[8]["ok"].size(), 1u);
  EXPECT_EQ(answers[8]["ok"][0]["lead_email"], "ann@acme.com");
  EXPECT_EQ(answers[8]["ok"][0]["status"], "draft");
  EXPECT_EQ(answers[8]["ok"][0]["touches"].size(), 2u);
  EXPECT_EQ(answers[9]["ok"], nullptr);
  // A result of 0 from rfind with start 0 means "starts with"; the detail after the prefix is left
  // open.
  EXPECT_EQ(answers[10]["err"].get<std::string>().rfind(
                "invalid args `touches` for command `create_sequence`: ", 0),
            0u)
      << answers[10];
  // " Trade Buyers " becomes trade_buyers: trimmed, lowercased, inner blank turned into an
  // underscore.
  EXPECT_EQ(answers[12]["ok"],
            json::parse(R"([{"key":"trade_buyers","label":"Trade","description":"","sort":1}])"));
}

}  // namespace
}  // namespace qd
