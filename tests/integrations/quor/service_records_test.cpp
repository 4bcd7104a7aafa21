#include "integrations/quor/service_records.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(ServiceRecords, TokenRespUserIsOptional) {
  for (const char* text : {R"({"access_token":"a","refresh_token":"r"})",
                           R"({"access_token":"a","refresh_token":"r","user":null})"}) {
    auto t = parse_service_record<TokenResp>(text);
    ASSERT_TRUE(t.ok()) << t.error().text;
    EXPECT_FALSE(t->user.has_value());
  }
  auto with_user = parse_service_record<TokenResp>(
      R"({"access_token":"a","refresh_token":"r","user":{"id":"u1","role":"x"}})");
  ASSERT_TRUE(with_user.ok());
  EXPECT_EQ(with_user->user->id, "u1");
  auto missing = parse_service_record<TokenResp>(R"({"access_token":"a"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "missing field `refresh_token`");
}

TEST(ServiceRecords, AgentBuyerOptionalFields) {
  auto only_id = parse_service_record<AgentBuyer>(R"({"id":"b1"})");
  ASSERT_TRUE(only_id.ok());
  EXPECT_FALSE(only_id->company.has_value());
  EXPECT_FALSE(only_id->outreach_ready.has_value());
  EXPECT_FALSE(only_id->released_to_outreach.has_value());
  EXPECT_TRUE(only_id->public_contact.is_null());

  auto null_flag = parse_service_record<AgentBuyer>(R"({"id":"b1","outreach_ready":null})");
  ASSERT_TRUE(null_flag.ok());
  EXPECT_FALSE(null_flag->outreach_ready.has_value());

  auto list = parse_service_list<AgentBuyer>(R"([{"id":"b1"},{"id":"b2","outreach_ready":"yes"}])");
  ASSERT_FALSE(list.ok());
  // The value is named by its type alone: a service's answer may repeat a secret.
  EXPECT_EQ(list.error().text, "invalid type: string, expected a boolean");
}

TEST(ServiceRecords, FreeFormValuesKeepInnerRepeatsWithoutFailing) {
  auto r = parse_service_record<AgentRow>(
      R"({"id":"a","charter_config":{"k":1,"k":2,"list":[{"z":1}]}})");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->charter_config.dump(), R"({"k":2,"list":[{"z":1}]})");
}

TEST(ServiceRecords, DiscoverAnswer) {
  struct Case {
    const char* text;
    bool already_ran;
    std::uint64_t found;
  };
  for (const Case& c : {Case{R"({"alreadyRan":true})", true, 0},
                        Case{R"({"already_ran":false,"already":true,"found":7})", true, 7},
                        Case{R"({"found":null})", false, 0}, Case{"{}", false, 0}}) {
    SCOPED_TRACE(c.text);
    auto a = parse_service_record<DiscoverAnswer>(c.text);
    ASSERT_TRUE(a.ok()) << a.error().text;
    DiscoverResult r = discover_result(*a);
    EXPECT_EQ(r.already_ran, c.already_ran);
    EXPECT_EQ(r.found, c.found);
  }
  auto both = parse_service_record<DiscoverAnswer>(R"({"already":true,"alreadyRan":true})");
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().text, "duplicate field `already`");
  EXPECT_EQ(rec::write_record(DiscoverResult{true, 7}).dump(), R"({"already_ran":true,"found":7})");
}

TEST(ServiceRecords, StrictDocumentRules) {
  const char* refused[] = {
      R"({"id":"a"} x)",         // trailing characters
      R"({"id":"a","id":"b"})",  // repeated key
      R"({"ID":"a"})",           // keys match exactly
      "",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_service_record<IdRow>(text).ok());
  }
  auto arr = parse_service_record<IdRow>(R"(["x"])");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->id, "x");
  auto profile = parse_service_list<ProfileRow>(R"([{"org_id":null},{"org_id":"o"}])");
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(profile->at(1).org_id, "o");
}

TEST(ServiceRecords, ConnRoundTrip) {
  const char* stored =
      R"({"kind":"engine","url":"https://e.example","anon_key":"k","refresh_token":"r",)"
      R"("user_id":"u","org_id":"o","email":"me@example.com"})";
  auto c = conn_from_text(stored);
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(c->password.has_value());
  EXPECT_EQ(conn_to_text(*c),
            R"({"kind":"engine","url":"https://e.example","anon_key":"k","refresh_token":"r",)"
            R"("user_id":"u","org_id":"o","email":"me@example.com","password":null})");
  EXPECT_FALSE(conn_from_text(R"({"kind":"engine"})").has_value());
  EXPECT_FALSE(conn_from_text("not json").has_value());
}

}  // namespace
}  // namespace qd
