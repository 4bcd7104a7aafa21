// Google sign-in end to end: the consent address handed to a test browser that then plays
// the redirect (or misbehaves), the loopback listener's answers, and the token exchange with
// a fake of Google's token endpoint under its real host name.
#include "integrations/gcal/gcal_signin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "integrations/gcal/gcal_keychain.hpp"
#include "ipc/command_harness.hpp"
#include "lib/secret_text.hpp"
#include "platform/shell.hpp"
#include "support/base64.hpp"
#include "support/echo_forms.hpp"
#include "support/http_fake.hpp"
#include "support/run_task.hpp"

namespace qd::gcal {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A raw connection to the loopback listener, as a browser makes it.
class Conn {
 public:
  // The connect blocks and is tried once, so the listener must be accepting connections before the
  // consent address is handed to the browser.
  explicit Conn(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() { ::close(fd_); }
  bool ok() const { return ok_; }
  // The listener may have closed the connection already. Without MSG_NOSIGNAL such a send would
  // raise SIGPIPE and end the whole test process.
  void send(const std::string& s) { (void)::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  // Everything until the listener closes.
  std::string answer() {
    std::string out;
    char buf[1024];
    // recv gives 0 on an orderly close and -1 on an error; both end the loop with what has arrived
    // so far. It blocks for as long as the listener keeps the connection open.
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  int fd_;
  bool ok_ = false;
};

// Returns the first match, decoded, or an empty string when the address has no query or no such
// name.
std::string query_value(const std::string& url, const std::string& name) {
  const auto q = url.find('?');
  for (auto& [k, v] : net::form_decode(q == std::string::npos ? "" : url.substr(q + 1)))
    if (k == name) return v;
  return {};
}

// The target goes in as it is, so callers must percent-encode it themselves. The blank line at the
// end completes the request head.
std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// Plays the browser: given the consent address's redirect port and state, it runs one
// script on its own thread and keeps what the listener answered.
class TestBrowser {
 public:
  using Script = std::function<void(TestBrowser&, int port, const std::string& state)>;
  explicit TestBrowser(Script s) : script_(std::move(s)) {}
  // Joins the threads that answers() has not taken. Destroying a std::thread that is still
  // joinable would end the program, and the scripts use this object, so it must outlive them.
  ~TestBrowser() {
    for (auto& t : threads_) t.join();
  }

  // Called from within the sign-in run. It has to return at once, since the run answers the
  // script's requests only after its opener is done; hence the thread. The port is what follows
  // the last colon, so the one after the scheme is passed over.
  Result<void> open(const std::string& url) {
    std::lock_guard lk(m_);
    opened_.push_back(url);
    const std::string redirect = query_value(url, "redirect_uri");
    const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
    // std::thread copies its arguments, and this object can't be copied because of its mutex,
    // hence std::ref.
    threads_.emplace_back(script_, std::ref(*this), port, query_value(url, "state"));
    return {};
  }
  // One request on a fresh connection; the answer is kept.
  void request(int port, const std::string& text) {
    Conn c(port);
    c.send(text);
    keep(c.answer());
  }
  void keep(std::string answer) {
    std::lock_guard lk(m_);
    answers_.push_back(std::move(answer));
  }
  std::vector<std::string> opened() {
    std::lock_guard lk(m_);
    return opened_;
  }
  // Waits for the scripts: once the run has ended, the listener has closed every connection.
  std::vector<std::string> answers() {
    std::vector<std::thread> done;
    {
      std::lock_guard lk(m_);
      // The threads are moved out under the lock but joined without it: a script still running
      // needs m_ in keep(), and joining with the lock held would deadlock. The swap also leaves
      // threads_ empty, so no thread is joined twice.
      done.swap(threads_);
    }
    for (auto& t : done) t.join();
    std::lock_guard lk(m_);
    return answers_;
  }

 private:
  Script script_;
  std::mutex m_;
  std::vector<std::string> opened_;
  std::vector<std::string> answers_;
  std::vector<std::thread> threads_;
};

// The address is taken by value so that it lives in the coroutine's frame until the task has run.
// The browser is just pointed to and must outlive the task.
rt::Task<Result<void>> browse(TestBrowser* b, std::string url) {
  co_return b->open(url);
}

constexpr const char* kTokenHost = "oauth2.googleapis.com";
const std::string kConnected = "<h2 style='color:#5B7A3F'>DuriDeda is connected ✓</h2>";
const std::string kFailed = "<h2 style='color:#5B7A3F'>Sign-in didn't complete</h2>";

// A run goes through gcal_connect, which opens the consent address in a TestBrowser; its script
// calls the loopback listener, and a good redirect leads to a token request at the fake. Tests
// then look at the browser's answers, the recorded requests and the in-memory credential store.
class GcalSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.ok());
    answer_token(R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3599})");
  }
  // Takes the place of the earlier token answer, so a test can change it between two runs.
  void answer_token(const std::string& body, int status = 200) {
    fake_.set_routes({{"/token", {{"status", status}, {"body", body}}}});
  }
  // Builds a fresh environment for each run, but with the same credential store, so a later run
  // sees what an earlier one saved. The browser is captured by reference and must outlive the run.
  SignInEnv env(TestBrowser& b, std::chrono::milliseconds wait = 20s) {
    SignInEnv e;
    e.link.credentials = creds_;
    e.link.built_in = {"built-in-id", "built-in-secret"};
    e.link.connect_to = fake_.connect_to({kTokenHost});
    e.open_url = [&b](std::string url) { return browse(&b, std::move(url)); };
    e.limits.wait = wait;
    return e;
  }
  // Blocks until the run has ended. With id and secret left empty the built-in client is used; the
  // wait limits a run in which no valid redirect arrives.
  Result<void> connect(TestBrowser& b, std::string id = "", std::string secret = "",
                       std::chrono::milliseconds wait = 20s) {
    return test::run_task(gcal_connect(env(b, wait), std::move(id), std::move(secret)));
  }
  // A failed read counts as no entry, so a test that needs a value also notices a broken store.
  std::optional<std::string> entry(const char* user) {
    auto r = gcal_keychain_get(*creds_, user);
    if (!r) return std::nullopt;
    return *r;
  }
  std::vector<json> token_requests() {
    std::vector<json> out;
    for (auto& r : fake_.requests())
      if (r["path"] == "/token") out.push_back(r);
    return out;
  }
  // Gives the pairs in the order sent, which the tests index: code, client id, client secret,
  // redirect address, grant type, code verifier.
  net::FormPairs token_form(const json& request) {
    return net::form_decode(test::b64_decode(request["body_b64"].get<std::string>()));
  }

  test::HttpFake fake_{{kTokenHost}};
  test::ScopedEnv trust_{"SSL_CERT_FILE", fake_.ca_file().c_str()};
  std::shared_ptr<CredentialStore> creds_ = make_memory_store();
};

TEST_F(GcalSignIn, GoodRedirectStoresTheRefreshToken) {
  // A custom client from an earlier sign-in, stored so that the test can see it removed.
  ASSERT_TRUE(gcal_keychain_store(*creds_, "client_id", "old-id"));
  ASSERT_TRUE(gcal_keychain_store(*creds_, "client_secret", "old-secret"));
  TestBrowser b([](TestBrowser& self, int port, const std::string& state) {
    // The code is escaped in the redirect: 4%2F0Abc has to reach the token request as 4/0Abc once
    // both are decoded.
    self.request(port, get("/?state=" + state + "&code=4%2F0Abc&scope=x"));
  });
  auto r = connect(b);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(entry("refresh_token"), "rt-1");
  // The built-in client replaces a custom one.
  EXPECT_EQ(entry("client_id"), std::nullopt);
  EXPECT_EQ(entry("client_secret"), std::nullopt);

  const auto answers = b.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].starts_with("HTTP/1.1 200 OK\r\n")) << answers[0];
  EXPECT_NE(answers[0].find(kConnected), std::string::npos);
  // The page starts after the blank line, 4 bytes on from where it is found. Content-Length counts
  // bytes, not characters: the ✓ alone takes three in UTF-8.
  const std::string page = answers[0].substr(answers[0].find("\r\n\r\n") + 4);
  EXPECT_NE(answers[0].find("Content-Length: " + std::to_string(page.size()) + "\r\n"),
            std::string::npos);

  const std::string url = b.opened().at(0);
  EXPECT_TRUE(
      url.starts_with("https://accounts.google.com/o/oauth2/v2/auth?client_id=built-in-id&"));
  const auto tokens = token_requests();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0]["host"], kTokenHost);
  EXPECT_EQ(tokens[0]["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  const auto form = token_form(tokens[0]);
  ASSERT_EQ(form.size(), 6u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"code", "4/0Abc"}));
  EXPECT_EQ(form[1].second, "built-in-id");
  EXPECT_EQ(form[2].second, "built-in-secret");
  // OAuth requires the exchange to repeat the redirect address of the consent request exactly,
  // including the port chosen for this run.
  EXPECT_EQ(form[3].second, query_value(url, "redirect_uri"));
  EXPECT_EQ(form[4].second, "authorization_code");
  EXPECT_EQ(form[5].first, "code_verifier");
  // PKCE ties the two requests together: the consent address carries the challenge and the
  // exchange sends the verifier it was made from, so the one must be computable from the other.
  EXPECT_EQ(code_challenge(form[5].second), query_value(url, "code_challenge"));
}

// A token endpoint that quotes the exchange's request in its refusal, in each form a careless
// service may use: gcal_connect's error shows none of the custom client's secret, the
// authorization code or the code verifier.
TEST_F(GcalSignIn, RefusalsQuotingTheExchangeKeepItsSecrets) {
  const std::string secret = "GOCSPX-Vq3Zx8Lp0Wm5Ny2Kb7Hc4Jd9";
  const std::string code = "4/0AVG7fiQ-Rk8Jx2Lm9Np5Tq3Wv6Yz1Bd4Cf7Gh";
  for (const char* field : {"client_secret", "code", "code_verifier"}) {
    for (const auto& form : test::echo_forms()) {
      SCOPED_TRACE(std::string(field) + " " + form);
      // The fake puts the chosen form field, written in the chosen form, in place of {echo}, so
      // the refusal contains part of what was just sent.
      fake_.set_routes(
          {{"/token",
            {{"status", 400},
             {"echo", {{"form", form}, {"field", field}}},
             {"body", R"({"error":"invalid_grant","error_description":"Bad request: {echo}"})"}}}});
      TestBrowser b([&](TestBrowser& self, int port, const std::string& state) {
        self.request(port, get("/?state=" + state + "&code=" + net::form_encode_value(code)));
      });
      // The fake's echoes add up over the loops, so this run's echo is recognised by the count
      // growing by one.
      const std::size_t before = fake_.echoes().size();
      auto r = connect(b, "my-client", secret);
      ASSERT_FALSE(r);
      b.answers();
      const auto echoes = fake_.echoes();
      ASSERT_EQ(echoes.size(), before + 1);
      const auto form_sent = token_form(token_requests().back());
      ASSERT_EQ(form_sent.size(), 6u);
      // The verifier is made by the run itself, so the test has to take it from the request that
      // was sent.
      const std::string verifier = form_sent[5].second;
      const std::string text = app_error_display(r.error());
      const std::string lead = "calendar error: 400 Bad Request: ";
      ASSERT_TRUE(text.starts_with(lead)) << text;
      const std::string rest = text.substr(lead.size());
      // Two results are accepted: the quoted value replaced by a marker, or the service's text
      // withheld as a whole. The status line stays in front in both.
      EXPECT_TRUE(rest.find("[hidden]") != std::string::npos || rest == kAnswerWithheld) << text;
      // All three values are looked for whichever field was quoted, with the echo as sent for
      // comparison.
      for (const auto& s : {secret, code, verifier})
        EXPECT_EQ(test::shown_piece(text, s, echoes.back()), "") << text;
    }
  }
  EXPECT_EQ(entry("refresh_token"), std::nullopt);
}

TEST_F(GcalSignIn, RedirectsThatEndTheRun) {
  struct Case {
    const char* name;
    // A function and not a fixed string, because the state is known only once the run has opened
    // the consent address.
    std::function<std::string(const std::string& state)> target;
    std::string error;
  };
  const Case cases[] = {
      {"error", [](auto& s) { return "/?error=access_denied&state=" + s; },
       "calendar error: Google returned an error: access_denied"},
      // Shown as plain text: no markup, no control characters, cut.
      {"long error with markup",
       [](auto& s) {
         // Decoded, this is <b>bad</b>, a newline, U+202E (which reverses the direction of text)
         // and 100 times x. Angle brackets, newline and U+202E are removed, which leaves "bbad/b"
         // with 6 characters; 58 of the x follow, so the text is cut at 64 and "…" is added.
         return "/?error=%3Cb%3Ebad%3C%2Fb%3E%0A%E2%80%AE" + std::string(100, 'x') + "&state=" + s;
       },
       "calendar error: Google returned an error: bbad/b" + std::string(58, 'x') + "…"},
      {"no code", [](auto& s) { return "/?state=" + s; },
       "calendar error: no authorization code in the redirect"},
  };
  for (const auto& c : cases) {
    TestBrowser b([&](TestBrowser& self, int port, const std::string& state) {
      self.request(port, get(c.target(state)));
    });
    auto r = connect(b);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(app_error_display(r.error()), c.error) << c.name;
    const auto answers = b.answers();
    ASSERT_EQ(answers.size(), 1u) << c.name;
    // The success page only when the run goes on.
    EXPECT_NE(answers[0].find(kFailed), std::string::npos) << c.name;
    EXPECT_EQ(entry("refresh_token"), std::nullopt) << c.name;
  }
  // Checked after the loop for all the cases together: none of these redirects may lead to an
  // exchange.
  EXPECT_TRUE(token_requests().empty());
}

TEST_F(GcalSignIn, StrayRequestsAndSlowBrowsersDoNotEndIt) {
  TestBrowser b([](TestBrowser& self, int port, const std::string& state) {
    // A spare connection that never speaks, a favicon request, a request line without a
    // target, then the redirect's head in two pieces.
    Conn idle(port);
    self.request(port, get("/favicon.ico"));
    self.request(port, "GET\r\n\r\n");
    Conn split(port);
    // The first piece already holds the full request line, but the head is complete only at the
    // blank line. The listener must keep what it has and read on.
    split.send("GET /?code=c1&state=" + state + " HTTP/1.1\r\nHost: 127.0");
    // Gives the listener time to read the first piece by itself; sent back to back, the two could
    // arrive as one.
    std::this_thread::sleep_for(200ms);
    split.send(".0.1\r\n\r\n");
    self.keep(split.answer());
  });
  auto r = connect(b);
  ASSERT_TRUE(r) << r.error().text;
  const auto answers = b.answers();
  // The idle connection keeps no answer, so the three are the favicon request, the broken request
  // line and the redirect, in that order.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers[0].starts_with("HTTP/1.1 404 Not Found\r\n")) << answers[0];
  EXPECT_TRUE(answers[1].starts_with("HTTP/1.1 404 Not Found\r\n")) << answers[1];
  EXPECT_NE(answers[2].find(kConnected), std::string::npos) << answers[2];
  EXPECT_EQ(token_form(token_requests().at(0))[0].second, "c1");
}

TEST_F(GcalSignIn, RequestsWithoutTheRunsStateAreAnsweredAndIgnored) {
  // Any program on this computer can reach the port: none of these may end the sign-in or
  // put its text in front of the user.
  TestBrowser b([](TestBrowser& self, int port, const std::string& state) {
    self.request(port, get("/?error=%3Cscript%3Eforged%3C%2Fscript%3E"));
    self.request(port, get("/?error=access_denied&state=forged"));
    self.request(port, get("/?state=forged&code=stolen"));
    self.request(port, get("/?code=stolen"));
    // The true state without its first character: a partial match must not be enough.
    self.request(port, get("/?state=" + state.substr(1) + "&code=stolen"));
    self.request(port, get("/?state=" + state + "&code=c2"));
  });
  auto r = connect(b);
  ASSERT_TRUE(r) << r.error().text;
  const auto answers = b.answers();
  ASSERT_EQ(answers.size(), 6u);
  // The five refused requests come first. Their answers must not repeat text from the request,
  // which the search for "forged" checks.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(answers[i].starts_with("HTTP/1.1 400 Bad Request\r\n")) << answers[i];
    EXPECT_EQ(answers[i].find("forged"), std::string::npos) << answers[i];
  }
  EXPECT_NE(answers[5].find(kConnected), std::string::npos) << answers[5];
  const auto tokens = token_requests();
  ASSERT_EQ(tokens.size(), 1u);
  // One exchange took place, with the code of the sixth request; the "stolen" codes were not used.
  EXPECT_EQ(token_form(tokens[0])[0].second, "c2");
}

TEST_F(GcalSignIn, AForgedRequestAloneLeavesItWaitingUntilItsLimit) {
  TestBrowser b([](TestBrowser& self, int port, const std::string&) {
    self.request(port, get("/?error=access_denied"));
    self.request(port, get("/?state=forged&code=c"));
  });
  // The limit is short because the run has to use it up: the refused requests neither end the wait
  // nor count as a redirect.
  auto r = connect(b, "", "", 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_display(r.error()), "calendar error: sign-in timed out — please try again");
  EXPECT_EQ(b.answers().size(), 2u);
  EXPECT_TRUE(token_requests().empty());
}

TEST_F(GcalSignIn, SilenceTimesOut) {
  std::promise<void> release;
  // Scripts are held in a std::function, which needs a copyable callable. A shared_future can be
  // copied into the lambda, a plain future can't.
  auto released = release.get_future().share();
  TestBrowser b([released](TestBrowser&, int port, const std::string&) {
    Conn idle(port);
    released.wait();
  });
  auto r = connect(b, "", "", 300ms);
  // Must come before the assertion, which may leave the test early: the browser's destructor joins
  // the script, and that would wait for ever on an unreleased promise.
  release.set_value();
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_display(r.error()), "calendar error: sign-in timed out — please try again");
}

TEST_F(GcalSignIn, ClientChoice) {
  TestBrowser b([](TestBrowser& self, int port, const std::string& state) {
    self.request(port, get("/?state=" + state + "&code=c"));
  });
  // One field alone: refused before anything happens.
  for (auto [id, secret] : {std::pair{"id", ""}, std::pair{"id", " \t"}, std::pair{"  ", "s"}}) {
    auto r = connect(b, id, secret);
    ASSERT_FALSE(r);
    EXPECT_EQ(app_error_display(r.error()),
              "calendar error: A custom Google client needs BOTH the client ID and the client "
              "secret.");
  }
  EXPECT_TRUE(b.opened().empty());

  // Both, trimmed: the custom client, kept beside the token.
  ASSERT_TRUE(connect(b, " my-id\u00a0", "\tmy-secret "));
  EXPECT_TRUE(b.opened().at(0).find("client_id=my-id&") != std::string::npos);
  EXPECT_EQ(token_form(token_requests().at(0))[1].second, "my-id");
  EXPECT_EQ(entry("client_id"), "my-id");
  EXPECT_EQ(entry("client_secret"), "my-secret");

  // Blanks only: the built-in client.
  ASSERT_TRUE(connect(b, "   ", ""));
  // Going back to the built-in client also removes the custom id stored by the run before.
  EXPECT_EQ(entry("client_id"), std::nullopt);
  // Index 1 is the second exchange of this test; the refused runs sent none.
  EXPECT_EQ(token_form(token_requests().at(1))[1].second, "built-in-id");
}

TEST_F(GcalSignIn, NoRefreshTokenKeepsTheEarlierConnection) {
  // An earlier connection made with a custom client. A failed run must leave its token and client
  // together, since a refresh token works only with the client it was issued to.
  ASSERT_TRUE(gcal_keychain_store(*creds_, "refresh_token", "earlier"));
  ASSERT_TRUE(gcal_keychain_store(*creds_, "client_id", "cid"));
  ASSERT_TRUE(gcal_keychain_store(*creds_, "client_secret", "csec"));
  answer_token(R"({"access_token":"at-1"})");
  TestBrowser b([](TestBrowser& self, int port, const std::string& state) {
    self.request(port, get("/?state=" + state + "&code=c"));
  });
  auto r = connect(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_display(r.error()),
            "calendar error: Google didn't return a refresh token. In your Google Account → "
            "Security → third-party access, remove DuriDeda, then connect again.");
  EXPECT_EQ(entry("refresh_token"), "earlier");
  EXPECT_EQ(entry("client_id"), "cid");

  // The second failure is a refusal by the token endpoint. The message shows the status and the
  // quoted error_description, and the stored token again stays.
  answer_token(R"({"error":"invalid_grant","error_description":"Bad Request"})", 400);
  r = connect(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_display(r.error()), "calendar error: 400 Bad Request: \"Bad Request\"");
  EXPECT_EQ(entry("refresh_token"), "earlier");
}

TEST_F(GcalSignIn, ABuildWithoutItsOwnClientAsksForOne) {
  TestBrowser b([](TestBrowser&, int, const std::string&) {});
  auto e = env(b);
  // With no built-in client and both fields empty there is no client to use. The run ends with a
  // Calendar error before the browser opens, so the empty script is never called.
  e.link.built_in = {};
  auto r = test::run_task(gcal_connect(std::move(e), "", ""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Calendar);
  EXPECT_TRUE(b.opened().empty());
}

// The command as the page calls it, with the program's opener replaced by the browser.
class BrowserShell : public Shell {
 public:
  // Holds just a reference, so the browser must outlive the shell; the test below declares it
  // first.
  explicit BrowserShell(TestBrowser& b) : b_(b) {}
  // The one call the sign-in needs from the shell. It returns at once, as the browser runs its
  // script on a thread of its own.
  Result<void> open_uri(const std::string& url) override { return b_.open(url); }
  Result<void> notify(const std::string&, const std::string&) override { return {}; }
  Result<bool> autostart_enabled() override { return false; }
  Result<void> set_autostart(bool) override { return {}; }

 private:
  TestBrowser& b_;
};

TEST_F(GcalSignIn, CommandRunsTheFlow) {
  TestBrowser b([](TestBrowser& self, int port, const std::string& state) {
    self.request(port, get("/?state=" + state + "&code=c"));
  });
  // The harness shares creds_ with the fixture, so entry() sees what the command has stored.
  test::CommandHarness h(creds_);
  h.app().shell = std::make_shared<BrowserShell>(b);
  h.app().endpoints.gcal_client_id = "built-in-id";
  h.app().endpoints.gcal_client_secret = "built-in-secret";
  h.app().endpoints.connect_to = fake_.connect_to({kTokenHost});
  ipc::Dispatcher d(h.app());
  // clientId is null and clientSecret is left out; both must count as empty, which selects the
  // built-in client set above.
  auto a = test::await_command(d, "gcal_connect", {{"clientId", nullptr}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(entry("refresh_token"), "rt-1");
  // Asks through a second command, which shows that the page would now see the connection.
  EXPECT_EQ(h.ok("gcal_connected"), true);
}

}  // namespace
}  // namespace qd::gcal
