// The shared HTTP client against the local HTTP(S) fake: trust, limits, redirects, body cap,
// concurrent requests and what error texts may hold.
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <future>

#include "integrations/quor/service_request.hpp"
#include "lib/percent_codec.hpp"
#include "lib/secret_text.hpp"
#include "net/url_form.hpp"
#include "support/base64.hpp"
#include "support/http_fake.hpp"

namespace qd::net {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Both names are passed to the fake and reach it through connect_to, so no name lookup is
// involved. kOther serves as the second host in the redirect tests.
constexpr const char* kHost = "api.example.test";
constexpr const char* kOther = "other.example.test";

// GoogleTest builds a new fixture for each test, so every test starts with its own fake and an
// empty request log.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests do not run
    // against a fake that is not there.
    if (!fake_.ok()) GTEST_FAIL() << "the HTTP fake did not start";
  }
  // Builds a request whose host names lead to the fake. The limits keep a broken test from hanging
  // for long, and tests about timing replace them.
  HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.url = url;
    r.connect_to = fake_.connect_to({kHost, kOther});
    r.limits.connect = 2s;
    r.limits.total = 10s;
    return r;
  }
  test::HttpFake fake_{{kHost, kOther}};
  // Must stay declared after fake_, whose certificate authority file it names. The client then
  // trusts the fake's certificates.
  test::ScopedEnv trust_{"SSL_CERT_FILE", fake_.ca_file().c_str()};
};

TEST_F(HttpClientTest, GetAndPostCarryHeadersAndBody) {
  fake_.set_routes({{"/doc", {{"status", 200}, {"body", "hello"}, {"headers", {{"X-Kind", "t"}}}}},
                    {"/made", {{"status", 201}, {"body", "{}"}}}});
  auto r = perform(get(std::string("https://") + kHost + "/doc?x=1"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  // The server sent "X-Kind", so the lookup must not depend on the case of the header name.
  EXPECT_EQ(r->header("x-kind").value_or(""), "t");

  HttpRequest post = get(std::string("https://") + kHost + "/made");
  post.method = "POST";
  post.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  post.body = R"({"a":1})";
  auto p = perform(post);
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->status, 201);

  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["host"], kHost);  // the name, not the loopback address
  EXPECT_EQ(reqs[0]["scheme"], "https");
  EXPECT_EQ(reqs[0]["query"], "x=1");
  EXPECT_EQ(reqs[1]["method"], "POST");
  EXPECT_EQ(reqs[1]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(reqs[1]["body_b64"], "eyJhIjoxfQ==");
}

// Calendar and notes servers speak WebDAV: each method sends its body and headers as given
// and gets the answer whatever its status.
TEST_F(HttpClientTest, EveryMethodCarriesItsBodyAndHeaders) {
  const std::string multi =
      R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response/></d:multistatus>)";
  // A route with a method in front answers that method, and the bare path answers 405. A request
  // sent with the wrong method would therefore show up as a wrong status.
  fake_.set_routes({
      {"PROPFIND /dav/", {{"status", 207}, {"body", multi}}},
      {"REPORT /dav/", {{"status", 207}, {"body", multi}}},
      {"PUT /dav/a.ics", {{"status", 201}, {"headers", {{"ETag", "\"e1\""}}}}},
      {"PATCH /dav/a.ics", {{"status", 200}, {"body", "patched"}}},
      {"DELETE /dav/a.ics", {{"status", 204}}},
      {"/dav/a.ics", {{"status", 405}}},
  });
  struct Case {
    const char* method;
    const char* path;
    Headers headers;
    std::string body;
    long status;
    const char* answer;
  };
  const Headers xml{{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}};
  const Case cases[] = {
      {"PROPFIND", "/dav/", xml, "<d:propfind xmlns:d=\"DAV:\"><d:allprop/></d:propfind>", 207,
       multi.c_str()},
      {"REPORT", "/dav/", xml, "<c:calendar-query xmlns:c=\"urn:ietf:params:xml:ns:caldav\"/>", 207,
       multi.c_str()},
      {"PUT",
       "/dav/a.ics",
       {{"If-None-Match", "*"}, {"Content-Type", "text/calendar"}},
       "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
       201,
       ""},
      {"PUT", "/dav/a.ics", {}, "", 201, ""},
      {"PATCH",
       "/dav/a.ics",
       {{"Content-Type", "application/json"}},
       R"({"done":true})",
       200,
       "patched"},
      {"DELETE", "/dav/a.ics", {{"If-Match", "\"e1\""}}, "", 204, ""},
      {"DELETE", "/dav/a.ics", {{"Content-Type", "application/json"}}, R"({"ids":[1]})", 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.body.size()) + " bytes");
    HttpRequest r = get(std::string("https://") + kHost + c.path);
    r.method = c.method;
    r.headers = c.headers;
    r.body = c.body;
    // The log keeps growing through the loop, so each case compares against the count before it.
    // Exactly one more entry means that nothing was sent twice.
    const std::size_t before = fake_.requests().size();
    auto got = perform(r);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->body, c.answer);
    if (std::string(c.method) == "PUT") {
      EXPECT_EQ(got->header("etag").value_or(""), "\"e1\"");
    }
    const auto reqs = fake_.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const json& q = reqs.back();
    EXPECT_EQ(q["method"], c.method);
    EXPECT_EQ(q["path"], c.path);
    EXPECT_EQ(q["body_b64"], test::b64_of(c.body));
    for (const auto& [name, value] : c.headers) EXPECT_EQ(q["headers"].value(name, ""), value);
    // No header the caller did not give claims the body is a form.
    if (c.headers.empty()) {
      // This is the PUT without headers and body: a content type found here would have been added
      // by the client itself.
      EXPECT_FALSE(q["headers"].contains("Content-Type")) << q.dump();
    }
    // A body-carrying method says how long its (perhaps empty) body is.
    const bool sized = std::string(c.method) != "DELETE" || !c.body.empty();
    // The empty PUT must say "0", while a DELETE without a body must not send the header at all,
    // which value() reads as an empty string.
    EXPECT_EQ(q["headers"].value("Content-Length", ""), sized ? std::to_string(c.body.size()) : "")
        << q.dump();
  }
}

TEST_F(HttpClientTest, UnknownMethodsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string method;
    const char* shown;  // as the error text quotes it
  };
  // Method names are matched by exact case, so "get" is refused. In the error text, line breaks
  // and blanks are shown as question marks and a long name is cut, so a method cannot break the
  // message into lines or flood it.
  const Case cases[] = {
      {"HEAD", "HEAD"},
      {"get", "get"},
      {"TRACE", "TRACE"},
      {"CONNECT", "CONNECT"},
      {"", ""},
      {"GET\r\nX-Evil: 1", "GET??X-Evil:?1"},
      {std::string(40, 'M'), "MMMMMMMMMMMMMMMMMMMMMMMM…"},
  };
  for (const Case& c : cases) {
    HttpRequest r = get(std::string("https://") + kHost + "/doc");
    r.method = c.method;
    auto got = perform(r);
    ASSERT_FALSE(got) << c.method;
    EXPECT_EQ(got.error().text, std::string("unsupported request method \"") + c.shown + "\"");
  }
  // The log is still empty after all the cases, so the refusal comes before any request reaches
  // the server.
  EXPECT_TRUE(fake_.requests().empty());
}

// A 303 asks for the result with GET; 301 and 302 turn only a POST into GET; 307 and 308
// repeat the method with its body.
TEST_F(HttpClientTest, RedirectsKeepOrChangeTheMethod) {
  const std::string base = std::string("https://") + kHost;
  struct Case {
    const char* method;
    int status;
    const char* then;
    bool body_again;
  };
  const Case cases[] = {
      {"PUT", 303, "GET", false},          {"POST", 302, "GET", false},
      {"POST", 307, "POST", true},         {"DELETE", 301, "DELETE", true},
      {"PROPFIND", 307, "PROPFIND", true}, {"PATCH", 308, "PATCH", true},
      {"REPORT", 302, "REPORT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    // The routes are set again for each case because the status of /moved changes.
    fake_.set_routes(
        {{"/moved", {{"status", c.status}, {"headers", {{"Location", base + "/new"}}}}},
         {"/new", {{"status", 200}, {"body", "landed"}}}});
    HttpRequest r = get(base + "/moved");
    r.method = c.method;
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = "payload";
    // One redirect is just enough for the single hop here.
    r.max_redirects = 1;
    const std::size_t before = fake_.requests().size();
    auto got = perform(r);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->body, "landed");
    const auto reqs = fake_.requests();
    // Two new entries: the first request and the one hop after it.
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_EQ(reqs.back()["path"], "/new");
    EXPECT_EQ(reqs.back()["method"], c.then);
    // When the method turns into GET the payload must be dropped; in the other cases it must
    // arrive a second time unchanged.
    EXPECT_EQ(reqs.back()["body_b64"], c.body_again ? test::b64_of("payload") : "");
  }
}

// The overall limit ends a silent server whatever the method, and counts every hop of a
// redirect chain, not each hop afresh.
TEST_F(HttpClientTest, TheOverallLimitHoldsForEveryMethodAndAcrossRedirects) {
  const std::string base = std::string("https://") + kHost;
  fake_.set_routes({
      {"/stall", {{"stall", true}}},
      {"/hop1", {{"delay", 0.4}, {"status", 307}, {"headers", {{"Location", base + "/hop2"}}}}},
      {"/hop2", {{"delay", 0.4}, {"status", 307}, {"headers", {{"Location", base + "/hop3"}}}}},
      {"/hop3", {{"delay", 0.4}, {"status", 200}, {"body", "late"}}},
  });
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "PROPFIND", "REPORT"}) {
    HttpRequest r = get(base + "/stall");
    r.method = method;
    r.body = "x";
    // Far shorter than the ten seconds set by get(), so the seven stalled requests together take
    // about two seconds.
    r.limits.total = 300ms;
    auto got = perform(r);
    ASSERT_FALSE(got) << method;
    EXPECT_NE(got.error().text.find("did not answer in time"), std::string::npos)
        << method << ": " << got.error().text;
  }
  for (const char* method : {"GET", "PROPFIND"}) {
    HttpRequest r = get(base + "/hop1");
    r.method = method;
    // Leaves room for both redirects, so it is the time that ends the request and not the number
    // of hops.
    r.max_redirects = 5;
    // Three delays of 0.4 seconds make 1.2 seconds in all, past the limit. A limit started afresh
    // at each hop would let the request succeed.
    r.limits.total = 1s;  // each hop fits, the three together do not
    auto got = perform(r);
    ASSERT_FALSE(got) << method;
    EXPECT_NE(got.error().text.find("did not answer in time"), std::string::npos)
        << method << ": " << got.error().text;
  }
}

TEST_F(HttpClientTest, EmptyAndBlankHeaderValuesAreSent) {
  fake_.set_routes({{"/doc", {{"status", 200}, {"body", "ok"}}}});
  HttpRequest r = get(std::string("https://") + kHost + "/doc");
  r.headers = {{"X-Empty", ""}, {"X-Blank", " \t "}};
  ASSERT_TRUE(perform(r));
  const auto headers = fake_.requests().back()["headers"];
  EXPECT_EQ(headers.value("X-Empty", "<none>"), "");
  // Blanks around a header value are not part of it in HTTP, so a value made up of blanks arrives
  // empty.
  EXPECT_EQ(headers.value("X-Blank", "<none>"), "");
}

TEST_F(HttpClientTest, CertificateOutsideTheTrustedCaIsRefused) {
  test::TempDir other;
  // A second authority that also issues for kHost: the name fits, and the issuer is all that is
  // wrong.
  test::TestCa foreign(other.path(), {kHost});
  ASSERT_TRUE(foreign.ok());
  // Replaces the fixture's trust file for this test, so the fake's own certificate is now the one
  // from an unknown issuer.
  test::ScopedEnv trust("SSL_CERT_FILE", foreign.ca_file().c_str());
  auto r = perform(get(std::string("https://") + kHost + "/doc"));
  ASSERT_FALSE(r);
  // The handshake fails before any HTTP request is sent, so the log stays empty.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(HttpClientTest, NameNotInTheCertificateIsRefused) {
  HttpRequest r = get("https://unlisted.example.test/doc");
  // Without this entry the name would not lead to the fake, and the request would fail for that
  // reason instead of the certificate.
  r.connect_to = fake_.connect_to({"unlisted.example.test"});
  EXPECT_FALSE(perform(r));
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(HttpClientTest, SilentServerEndsAtTheLimitWithoutTheQuery) {
  fake_.set_routes({{"/stall", {{"stall", true}}}});
  // The token stands in the query so that the test can see whether the timeout message repeats the
  // address in full.
  HttpRequest r = get(std::string("https://") + kHost + "/stall?token=s3cr3t-value");
  r.limits.total = 300ms;
  auto got = perform(r);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("did not answer in time"), std::string::npos) << got.error().text;
  EXPECT_EQ(got.error().text.find("s3cr3t"), std::string::npos) << got.error().text;

  HttpRequest slow = get(std::string("http://") + kHost + "/stall");
  // A total of 0 means no overall limit, so the rule on low speed has to end this request: less
  // than one byte a second for one second.
  slow.limits.total = 0ms;
  slow.limits.low_speed_time = 1s;
  slow.limits.low_speed_bytes = 1;
  EXPECT_FALSE(perform(slow));
}

TEST_F(HttpClientTest, ErrorTextsHoldNoQuery) {
  // Nothing listens on port 9 of the loopback address.
  HttpRequest r;
  // Both the parameter name and the value are looked for below, so cutting out the value alone
  // would not be enough.
  r.url = "https://closed.example.test/x?emailaddress=me%40example.test&key=s3cr3t";
  // Sends the connection for port 443 of this name to the closed port, which makes it fail at once
  // without a name lookup.
  r.connect_to = {"closed.example.test:443:127.0.0.1:9"};
  auto got = perform(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text.find("s3cr3t"), std::string::npos) << got.error().text;
  EXPECT_EQ(got.error().text.find("emailaddress"), std::string::npos) << got.error().text;

  // A scheme other than http and https is an error as well.
  r.url = "ftp://closed.example.test/x";
  EXPECT_FALSE(perform(r));
}

TEST_F(HttpClientTest, RedirectRules) {
  const std::string base = std::string("https://") + kHost;
  fake_.set_routes({
      {"/to-https", {{"status", 302}, {"headers", {{"Location", base + "/doc"}}}}},
      {"/to-relative", {{"status", 301}, {"headers", {{"Location", "/doc"}}}}},
      {"/to-http",
       {{"status", 302}, {"headers", {{"Location", std::string("http://") + kHost + "/doc"}}}}},
      {"/to-other",
       {{"status", 307}, {"headers", {{"Location", std::string("https://") + kOther + "/doc"}}}}},
      {"/loop", {{"status", 302}, {"headers", {{"Location", base + "/loop"}}}}},
      {"/doc", {{"status", 200}, {"body", "landed"}}},
      // Asked over plain http: the same origin is followed, another only over https.
      {"/plain-relative", {{"status", 301}, {"headers", {{"Location", "/plain-doc"}}}}},
      {"/plain-same",
       {{"status", 308},
        {"headers", {{"Location", std::string("http://") + kHost + "/plain-doc"}}}}},
      {"/plain-to-https", {{"status", 302}, {"headers", {{"Location", base + "/doc"}}}}},
      {"/plain-other",
       {{"status", 302},
        {"headers", {{"Location", std::string("http://") + kOther + "/plain-doc"}}}}},
      {"/plain-port",
       {{"status", 302},
        {"headers", {{"Location", std::string("http://") + kHost + ":8080/plain-doc"}}}}},
      {"/plain-doc", {{"status", 200}, {"body", "landed"}}},
  });
  struct Case {
    const char* path;
    // With 0 the redirect itself is the answer, status 302 and no error. With a larger number,
    // going past it is an error, as /loop shows.
    int max_redirects;
    // A request marked this way follows redirects within its own host, as /to-relative shows, but
    // is refused when sent to another one. The same hop to kOther succeeds without the mark.
    bool secret;
    long status;         // 0: an error
    const char* error;   // part of the error text
    bool plain = false;  // asked over http rather than https
  };
  // From https, a hop to plain http is refused even on the same host. From http, the same origin
  // may be followed, and the port is part of the origin: /plain-port names the same host with port
  // 8080 and is refused.
  const Case cases[] = {
      {"/to-https", 0, false, 302, ""},
      {"/to-https", 3, false, 200, ""},
      {"/to-relative", 3, true, 200, ""},
      {"/to-http", 3, false, 0, "non-https"},
      {"/to-other", 3, false, 200, ""},
      {"/to-other", 3, true, 0, "another host"},
      {"/loop", 3, false, 0, "too many redirects"},
      {"/plain-relative", 3, true, 200, "", true},
      {"/plain-same", 3, false, 200, "", true},
      {"/plain-to-https", 3, false, 200, "", true},
      {"/plain-other", 3, false, 0, "non-https", true},
      {"/plain-port", 3, true, 0, "non-https", true},
  };
  for (const auto& c : cases) {
    HttpRequest r = get((c.plain ? std::string("http://") + kHost : base) + c.path);
    r.max_redirects = c.max_redirects;
    r.carries_secret = c.secret;
    auto got = perform(r);
    SCOPED_TRACE(std::string(c.path) + " max " + std::to_string(c.max_redirects));
    if (c.status == 0) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().text.find(c.error), std::string::npos) << got.error().text;
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->status, c.status);
      if (c.status == 200) {
        EXPECT_EQ(got->body, "landed");
      }
    }
  }
  // The refused hops never reached the plain port from https, nor another plain origin.
  for (const auto& q : fake_.requests()) {
    // Plain requests may only show the /plain paths on kHost. An entry for /doc here would mean
    // that the hop from https down to http had been followed.
    if (q["scheme"] == "http") {
      EXPECT_EQ(q["host"], kHost) << q.dump();
      EXPECT_EQ(q["path"].get<std::string>().rfind("/plain", 0), 0u) << q.dump();
    }
    // The one path seen on the other host is /doc, reached by the /to-other case that carries no
    // secret.
    if (q["host"] == kOther) {
      EXPECT_EQ(q["path"], "/doc");
    }
  }
}

TEST_F(HttpClientTest, BodyCapRefusesLargerAnswers) {
  fake_.set_routes({{"/big", {{"body", std::string(5000, 'x')}}}});
  HttpRequest r = get(std::string("https://") + kHost + "/big");
  // The body is 5000 bytes, one over this cap. The cap itself is still allowed, as the second
  // request with exactly 5000 shows.
  r.limits.max_body = 4999;
  auto got = perform(r);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("larger than 4999 bytes"), std::string::npos);
  r.limits.max_body = 5000;
  EXPECT_TRUE(perform(r));
}

TEST_F(HttpClientTest, TheCallerPicksTheWinnerAndTheRestAreAborted) {
  fake_.set_routes({{"/slow", {{"stall", true}}}, {"/fast", {{"body", "first"}}}});
  std::vector<HttpRequest> reqs{get(std::string("https://") + kHost + "/slow"),
                                get(std::string("http://") + kHost + "/fast")};
  // With no overall limit, the stalled request would keep the test waiting if the abort did not
  // work.
  reqs[0].limits.total = 0ms;  // only the abort ends it
  std::vector<std::size_t> order;
  // The callback gets the index and the result of a finished request. Answering true makes it the
  // winner and ends the others, while false would let them run on.
  auto out = perform_all(reqs, [&](std::size_t i, const HttpResult& r) {
    order.push_back(i);
    return r.ok() && r->status == 200;
  });
  // The callback ran once, for the fast request; the aborted one is not reported to it.
  ASSERT_EQ(order, std::vector<std::size_t>{1});
  // An aborted request leaves its slot empty, which is different from a slot that holds an error.
  EXPECT_FALSE(out[0].has_value());
  // Two checks in one: the slot is filled, and the result in it is not an error.
  ASSERT_TRUE(out[1] && *out[1]);
  EXPECT_EQ((*out[1])->body, "first");
}

TEST_F(HttpClientTest, AwaitedOnTheBlockingPool) {
  fake_.set_routes({{"/doc", {{"body", "pooled"}}}});
  std::promise<HttpResult> done;
  HttpRequest req = get(std::string("https://") + kHost + "/doc");
  // A coroutine made from a lambda reaches its captures through the lambda object, so task has to
  // be a named variable. A temporary would be gone while the coroutine is still suspended.
  auto task = [&]() -> rt::Task<void> {
    auto sent = send(req);
    done.set_value(co_await std::move(sent));
  };
  rt::spawn(task());
  // Blocks the test thread until the coroutine has set the result.
  auto r = done.get_future().get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "pooled");
}

TEST(HttpStatusText, PhrasesAndUnknownCodes) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  // A code without a known phrase still gives a text, with the number in front.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(UrlEncode, QueryValues) {
  EXPECT_EQ(url_encode("a+b&c#d?e@f.g"), "a%2Bb%26c%23d%3Fe%40f.g");
  // The letter ü is two bytes in UTF-8 and is escaped byte by byte, in capital hex digits. A blank
  // becomes %20 rather than a plus sign, and the tilde stays as it is.
  EXPECT_EQ(url_encode("ü ~"), "%C3%BC%20~");
}

// The percent-encoder the client writes with is the one the scrubber reads answers back with:
// whatever form the client sent a secret in, an answer repeating it loses it.
const std::vector<std::string> kSecrets = {"p \u00e4+&/%=?#-._~*'()!@;", "sk-Ab_1.~x",
                                           "100% \"quoted\" \\ back\ttab"};

// Each secret is written by each encoder and placed between angle brackets, so a piece of the
// encoded form that the scrubber missed would be left standing beside the marker.
TEST(SecretForms, WhatTheClientWritesTheScrubberFinds) {
  using Writer = std::string (*)(std::string_view);
  const std::pair<const char*, Writer> writers[] = {
      {"url_encode", [](std::string_view s) { return url_encode(s); }},
      {"form_encode_value", [](std::string_view s) { return form_encode_value(s); }},
      {"path_segment_encode", [](std::string_view s) { return path_segment_encode(s); }},
      {"escape_query_value", [](std::string_view s) { return escape_query_value(s); }},
      {"form_encode",
       [](std::string_view s) {
         return form_encode({{"v", std::string(s)}});
       }},
  };
  for (const auto& secret : kSecrets) {
    for (const auto& [name, write] : writers) {
      SCOPED_TRACE(std::string(name) + " " + secret);
      const std::string written = write(secret);
      // form_encode writes a whole field, so its name "v=" stays visible and only the value is
      // hidden.
      EXPECT_EQ(
          without_secrets("sent <" + written + "> back", {secret}),
          std::string(name) == "form_encode" ? "sent <v=[hidden]> back" : "sent <[hidden]> back");
    }
    // The decoder reads back whatever the encoder wrote, with any set of kept characters.
    for (std::string_view kept : {kUnreservedKept, kFormKept, std::string_view("@_~-.")}) {
      EXPECT_EQ(percent_decode(percent_encode(secret, kept), false), secret);
      EXPECT_EQ(percent_decode(percent_encode(secret, kept, true), true), secret);
    }
  }
}

// A real request, written by the client, repeated back by a server as it arrived.
TEST(SecretForms, ARequestRepeatedBackLosesItsSecrets) {
  // Uses the fake directly over plain http on the loopback address, so neither certificates nor
  // connect_to entries are needed.
  test::HttpFake fake;
  ASSERT_TRUE(fake.ok());
  // The fake puts what it received in place of {echo}: the request body for /form, the
  // Authorization header for /query.
  fake.set_routes(
      {{"/form", {{"status", 400}, {"echo", nlohmann::json::object()}, {"body", "no: {echo}"}}},
       {"/query",
        {{"status", 400}, {"echo", {{"field", "Authorization"}}}, {"body", "no: {echo}"}}}});
  const std::string base = "http://127.0.0.1:" + std::to_string(fake.http_port());
  for (const auto& secret : kSecrets) {
    SCOPED_TRACE(secret);
    HttpRequest form;
    form.method = "POST";
    form.url = base + "/form";
    form.body = form_encode({{"password", secret}, {"note", "n"}});
    form.carries_secret = true;
    auto a = perform(form);
    // A status of 400 is still an answer, so the result is ok. Errors are kept for requests that
    // got no usable answer.
    ASSERT_TRUE(a.ok()) << a.error().text;
    // perform hands back the answer with the secret still in it. The hiding is done by
    // answer_quote, so code that shows an answer has to pass it through there.
    EXPECT_EQ(a->body, "no: " + form.body);  // as the client wrote it
    EXPECT_EQ(answer_quote(a->body, {secret}), "no: password=[hidden]&note=n");

    const std::string json_body = nlohmann::json{{"password", secret}}.dump();
    // JSON escapes quotes, backslashes and tabs, so the third secret looks different here from its
    // form-encoded text, and the scrubber has to find that spelling too.
    form.body = json_body;
    form.headers = {{"Content-Type", "application/json"}};
    auto j = perform(form);
    ASSERT_TRUE(j.ok()) << j.error().text;
    EXPECT_EQ(j->body, "no: " + json_body);
    EXPECT_EQ(answer_quote(j->body, {secret}), R"(no: {"password":"[hidden]"})");

    HttpRequest query;
    query.url = base + "/query?key=" + url_encode(secret);
    query.headers = {{"Authorization", "Bearer " + url_encode(secret)}};
    query.carries_secret = true;
    auto q = perform(query);
    ASSERT_TRUE(q.ok()) << q.error().text;
    // The word "Bearer" goes together with the token; nothing of the header value is left.
    EXPECT_EQ(answer_quote(q->body, {secret}), "no: [hidden]");
  }
}

}  // namespace
}  // namespace qd::net
