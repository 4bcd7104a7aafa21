// What goes into a request to the maker's services and what its messages quote of an answer.
#include "integrations/quor/service_request.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(QuorRequest, BaseAddresses) {
  struct Case {
    const char* address;
    const char* base;  // nullptr: refused
  };
  const Case cases[] = {
      {"  https://h.example//  ", "https://h.example"},
      {"\t\u00A0https://h.example/base/\n", "https://h.example/base"},
      {"HTTPS://H.example", "HTTPS://H.example"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://localhost", "http://localhost"},
      {"http://LocalHost:99/x", "http://LocalHost:99/x"},
      {"http://[::1]:3000", "http://[::1]:3000"},
      {"http://user@localhost:1", "http://user@localhost:1"},
      {"http://127.1:5/", "http://127.1:5"},  // the client reaches 127.0.0.1
      // The host as libcurl reads it, not as the text seems to say.
      {"http://127.0.0.1\\@remote.example/", nullptr},
      {"http://127.0.0.1:80\\@remote.example", nullptr},
      {"http://localhost\\@remote.example", nullptr},
      {"http://[::1]\\@remote.example", nullptr},
      {"http://h.example", nullptr},
      {"http://localhost.h.example", nullptr},
      {"http://127.0.0.1.h.example", nullptr},
      {"http://localhost@h.example", nullptr},
      {"http://[::2]", nullptr},
      {"ftp://h.example", nullptr},
      {"h.example", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto b = service_base(c.address);
    if (c.base) {
      ASSERT_TRUE(b.ok()) << b.error().text;
      EXPECT_EQ(*b, c.base);
    } else {
      ASSERT_FALSE(b.ok());
      EXPECT_EQ(b.error().text, "The service address must start with https://.");
    }
  }
  EXPECT_EQ(normalize_base_url(" x// "), "x");
}

TEST(QuorRequest, QueryValuesAndIds) {
  EXPECT_EQ(escape_query_value("k+1 é@x.Y_~-z/?&=%"), "k%2B1%20%C3%A9@x.Y_~-z%2F%3F%26%3D%25");
  EXPECT_EQ(escape_query_value("日"), "%E6%97%A5");
  for (const char* id : {"a", "0123456789abcdefABCDEF-", "-"}) EXPECT_TRUE(is_service_id(id)) << id;
  for (const char* id : {"", "g", "a b", "a_b", "a/b", "a.b", "é"})
    EXPECT_FALSE(is_service_id(id)) << id;
}

TEST(QuorRequest, TheRequestsSecrets) {
  ServiceRequest r;
  r.apikey = "anon";
  r.access_token = "at-1";
  r.json_body = Json{{"email", "me@x.example"}, {"password", "pw"}, {"refresh_token", "rt-1"},
                     {"client_secret", "cs"},   {"name", "Agent"},  {"api_key", 5}};
  EXPECT_EQ(request_secrets(r), (std::vector<std::string>{"anon", "at-1", "cs", "pw", "rt-1"}));
  EXPECT_TRUE(request_secrets(ServiceRequest{}).empty());
}

TEST(QuorRequest, StatusAndExcerptTexts) {
  net::HttpResponse r;
  r.status = 529;
  EXPECT_EQ(status_of(r), "529 <unknown status code>");
  r.status = 401;
  // 170 characters of two bytes each, then a cut: 160 characters, not 160 bytes.
  std::string body;
  for (int i = 0; i < 170; ++i) body += "é";
  r.body = body;
  EXPECT_EQ(refused_text("Refused", r), "Refused (401 Unauthorized). " + body.substr(0, 320));
  EXPECT_EQ(body_excerpt(r, 200), body);
  // A body that is not UTF-8 is quoted as text all the same.
  r.body = "ok\xff\xfe!";
  EXPECT_EQ(body_excerpt(r), "ok\uFFFD\uFFFD!");
  r.body = "🙂🙂🙂";
  EXPECT_EQ(body_excerpt(r, 2), "🙂🙂");
}

}  // namespace
}  // namespace qd
