#include "support/webdriver.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "support/base64.hpp"
#include "support/loopback_port.hpp"

namespace qd::test {

namespace {

using nlohmann::json;

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

int ask_give_up(void* give_up, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(give_up))() ? 1 : 0;
}

}  // namespace

WdAnswer wd_request(const std::string& method, const std::string& url, const json* body,
                    long timeout_s, const std::function<bool()>& give_up) {
  WdAnswer a;
  CURL* c = curl_easy_init();
  if (!c) {
    a.error = "curl_easy_init failed";
    return a;
  }
  std::string out;
  std::string payload = body ? body->dump() : (method == "POST" ? "{}" : "");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_s);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (give_up) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, ask_give_up);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &give_up);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    a.error = curl_easy_strerror(rc);
  } else {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    json j = json::parse(out, nullptr, false);
    if (!j.is_discarded() && j.contains("value")) {
      a.value = j["value"];
      if (a.value.is_object() && a.value.contains("error")) {
        a.error =
            a.value["error"].get<std::string>() + ": " + a.value.value("message", std::string());
      }
    }
    if (a.status != 200 && a.error.empty()) a.error = "HTTP " + std::to_string(a.status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return a;
}

WebDriver::WebDriver(const std::map<std::string, std::string>& env,
                     const std::filesystem::path& log)
    : log_(log) {
  // Another test's driver can be given the same port; ours then fails to bind it, and the
  // port's answers (and the program a session there starts) would be the other test's.
  for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
    port_ = free_loopback_port();
    if (port_ == 0) return;
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    driver_.reset();
    driver_.emplace(std::vector<std::string>{"WebKitWebDriver", "--host=127.0.0.1",
                                             "--port=" + std::to_string(port_)},
                    env, log);
    bool ended = false;
    ready_ = wait_for(
        [&] {
          ended = !driver_->running();
          return ended || (listener_held_by(driver_->pid(), static_cast<std::uint16_t>(port_)) &&
                           wd_request("GET", base_ + "/status").status == 200);
        },
        std::chrono::seconds(60));
    ready_ = ready_ && !ended;
  }
}

WebDriver::~WebDriver() {
  end_session();
}

std::optional<std::string> WebDriver::start_session(const std::string& binary,
                                                    const std::vector<std::string>& args,
                                                    long timeout_s) {
  json caps = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(log_, ec);
  const std::uintmax_t from = ec ? 0 : size;
  std::string unbound;
  WdAnswer a = wd_request("POST", base_ + "/session", &caps, timeout_s, [&] {
    unbound = inspector_failure(from);
    return !unbound.empty();
  });
  // A session that came despite the line is not in the program started here: whatever holds
  // the port answered.
  if (unbound.empty()) unbound = inspector_failure(from);
  if (!unbound.empty()) return unbound;
  if (!a.ok()) return a.error.empty() ? std::string("no session") : a.error;
  session_ = a.value.value("sessionId", std::string());
  if (session_.empty()) return std::string("no session id in ") + a.value.dump();
  return std::nullopt;
}

std::string WebDriver::inspector_failure(std::uintmax_t from) const {
  std::ifstream in(log_);
  in.seekg(static_cast<std::streamoff>(from));
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(kInspectorUnbound);
    if (at != std::string::npos) return line.substr(at);
  }
  return {};
}

void WebDriver::end_session() {
  if (session_.empty()) return;
  wd_request("DELETE", base_ + "/session/" + session_);
  session_.clear();
}

WdAnswer WebDriver::session_call(const std::string& method, const std::string& path,
                                 const json* body) {
  return wd_request(method, base_ + "/session/" + session_ + path, body);
}

std::string WebDriver::find(const std::string& css) {
  json body = {{"using", "css selector"}, {"value", css}};
  WdAnswer a = session_call("POST", "/element", &body);
  return a.ok() ? a.value.value(kElementKey, std::string()) : std::string();
}

std::vector<std::string> WebDriver::find_all(const std::string& css) {
  json body = {{"using", "css selector"}, {"value", css}};
  WdAnswer a = session_call("POST", "/elements", &body);
  std::vector<std::string> out;
  if (a.ok() && a.value.is_array()) {
    for (const auto& e : a.value) out.push_back(e.value(kElementKey, std::string()));
  }
  return out;
}

bool WebDriver::click(const std::string& element) {
  return session_call("POST", "/element/" + element + "/click").ok();
}

bool WebDriver::middle_click(const std::string& element) {
  json body = {
      {"actions",
       {{{"type", "pointer"},
         {"id", "mouse"},
         {"parameters", {{"pointerType", "mouse"}}},
         {"actions",
          {{{"type", "pointerMove"}, {"origin", {{kElementKey, element}}}, {"x", 0}, {"y", 0}},
           {{"type", "pointerDown"}, {"button", 1}},
           {{"type", "pointerUp"}, {"button", 1}}}}}}}};
  return session_call("POST", "/actions", &body).ok();
}

bool WebDriver::keys(const std::string& text) {
  json actions = json::array();
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    const std::string key = text.substr(i, len);
    actions.push_back({{"type", "keyDown"}, {"value", key}});
    actions.push_back({{"type", "keyUp"}, {"value", key}});
    i += len;
  }
  json body = {{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}}}};
  return session_call("POST", "/actions", &body).ok();
}

bool WebDriver::chord(const std::vector<std::string>& keys) {
  json actions = json::array();
  for (const auto& k : keys) actions.push_back({{"type", "keyDown"}, {"value", k}});
  for (auto k = keys.rbegin(); k != keys.rend(); ++k)
    actions.push_back({{"type", "keyUp"}, {"value", *k}});
  json body = {{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}}}};
  return session_call("POST", "/actions", &body).ok();
}

bool WebDriver::set_window_size(int width, int height) {
  json body = {{"width", width}, {"height", height}};
  return session_call("POST", "/window/rect", &body).ok();
}

bool WebDriver::switch_to_frame(const std::string& frame) {
  json body = {{"id", {{kElementKey, frame}}}};
  return session_call("POST", "/frame", &body).ok();
}

bool WebDriver::to_parent() {
  json body = json::object();
  return session_call("POST", "/frame/parent", &body).ok();
}

bool WebDriver::send_keys(const std::string& element, const std::string& text) {
  json body = {{"text", text}};
  return session_call("POST", "/element/" + element + "/value", &body).ok();
}

std::string WebDriver::text(const std::string& element) {
  // textContent through a script: it needs no rendering update of the view.
  WdAnswer a = script("return arguments[0].textContent;", json::array({{{kElementKey, element}}}));
  if (!a.ok()) last_error_ = a.error;
  return a.ok() && a.value.is_string() ? a.value.get<std::string>() : std::string();
}

WdAnswer WebDriver::script(const std::string& script, const json& args) {
  json body = {{"script", script}, {"args", args}};
  return session_call("POST", "/execute/sync", &body);
}

WdAnswer WebDriver::async_script(const std::string& script, const json& args) {
  json body = {{"script", script}, {"args", args}};
  return session_call("POST", "/execute/async", &body);
}

std::optional<std::string> WebDriver::alert_text() {
  WdAnswer a = session_call("GET", "/alert/text");
  if (!a.ok() || !a.value.is_string()) return std::nullopt;
  return a.value.get<std::string>();
}

bool WebDriver::accept_alert() {
  return session_call("POST", "/alert/accept").ok();
}
bool WebDriver::dismiss_alert() {
  return session_call("POST", "/alert/dismiss").ok();
}

bool WebDriver::screenshot(const std::filesystem::path& png) {
  // WebKit answers a screenshot after the view's next rendering update, which an idle page
  // never has: a one-pixel, all but transparent mark keeps changing until the picture is
  // taken, however long a loaded machine takes to draw (a mark that stopped after a few
  // seconds left the request waiting for good).
  script(
      "const d = document.createElement('div');"
      "d.id = 'qd-screenshot-mark';"
      "d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;"
      "pointer-events:none;z-index:2147483647;background:rgba(0,0,0,0.01)';"
      "document.body.appendChild(d); let n = 0;"
      "const t = setInterval(() => { if (!d.isConnected) return clearInterval(t);"
      " d.style.opacity = n++ % 2 ? '1' : '0.5'; }, 100);");
  WdAnswer a = wd_request("GET", base_ + "/session/" + session_ + "/screenshot", nullptr, 60);
  script("document.getElementById('qd-screenshot-mark')?.remove();");
  if (!a.ok() || !a.value.is_string()) {
    last_error_ = a.error;
    return false;
  }
  std::filesystem::create_directories(png.parent_path());
  std::ofstream f(png, std::ios::binary);
  f << test::b64_decode(a.value.get<std::string>());
  return static_cast<bool>(f);
}

bool WebDriver::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (true) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string WebDriver::wait_element(const std::string& css, const std::string& needle,
                                    std::chrono::milliseconds bound) {
  std::string found;
  wait_for(
      [&] {
        for (const auto& e : find_all(css)) {
          if (needle.empty() || text(e).find(needle) != std::string::npos) {
            found = e;
            return true;
          }
        }
        return false;
      },
      bound);
  return found;
}

std::filesystem::path screenshot_dir() {
  return std::filesystem::path(QD_BINARY_DIR) / "screenshots";
}

}  // namespace qd::test
