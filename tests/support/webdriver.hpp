#pragma once
// A small W3C WebDriver client for the end-to-end flows: WebKitWebDriver starts the real
// program and drives its web view. Only loopback traffic.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace qd::test {

// WebDriver's codes of the keys that are not characters.
inline constexpr const char* kDown = "\xEE\x80\x95";       // U+E015
inline constexpr const char* kUp = "\xEE\x80\x93";         // U+E013
inline constexpr const char* kHome = "\xEE\x80\x91";       // U+E011
inline constexpr const char* kEnd = "\xEE\x80\x90";        // U+E010
inline constexpr const char* kBackspace = "\xEE\x80\x83";  // U+E003
inline constexpr const char* kTab = "\xEE\x80\x84";        // U+E004
inline constexpr const char* kEnter = "\xEE\x80\x87";      // U+E007
inline constexpr const char* kEscape = "\xEE\x80\x8C";     // U+E00C

struct WdAnswer {
  long status = 0;  // HTTP status; 0 when the request itself failed
  nlohmann::json value;
  std::string error;  // the WebDriver error code, or the transport error
  bool ok() const { return status == 200 && error.empty(); }
};

// libcurl's text for a request the driver never answered in time.
inline constexpr const char* kWdTimedOut = "Timeout was reached";

// What WebKit writes to the program's standard error when it cannot open the inspector port
// the driver chose for it ("… on 127.0.0.1:41234: Error binding to address 127.0.0.1:41234:
// Address already in use"): the driver then waits on that port for good.
inline constexpr const char* kInspectorUnbound = "Failed to start remote inspector server on ";

// One HTTP exchange with the driver; `give_up`, when given, is asked at least once a second
// while the answer is awaited and ends the wait when it holds.
WdAnswer wd_request(const std::string& method, const std::string& url,
                    const nlohmann::json* body = nullptr, long timeout_s = 90,
                    const std::function<bool()>& give_up = {});

class WebDriver {
 public:
  // Starts WebKitWebDriver on a free loopback port with `env` added to this process's
  // environment; the program it launches inherits that environment.
  WebDriver(const std::map<std::string, std::string>& env, const std::filesystem::path& log);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  bool ready() const { return ready_; }
  // The driver's error text of the last failed text or screenshot request.
  const std::string& last_error() const { return last_error_; }

  // Opens a session running `binary` (with `args`); answers the error text on failure. On a
  // loaded machine the program's start alone can take minutes: the answer is awaited that long,
  // unless the program's output says it could not open its inspector port (the answer is then
  // that line, from kInspectorUnbound on).
  std::optional<std::string> start_session(const std::string& binary,
                                           const std::vector<std::string>& args = {},
                                           long timeout_s = 300);
  void end_session();

  // Element reference by CSS selector, or empty.
  std::string find(const std::string& css);
  std::vector<std::string> find_all(const std::string& css);
  bool click(const std::string& element);
  // Presses and releases the middle mouse button over `element`.
  bool middle_click(const std::string& element);
  bool send_keys(const std::string& element, const std::string& text);
  // Types `text` into whatever has the focus, one key press per code point (WebDriver's
  // key codes such as "\uE015" for Arrow Down included), as a user at the keyboard does.
  bool keys(const std::string& text);
  // Holds the keys down in order and lets them go in reverse: {"\uE009", "k"} is Ctrl+K.
  bool chord(const std::vector<std::string>& keys);
  // Sets the window's outer size; false when the driver cannot.
  bool set_window_size(int width, int height);
  std::string text(const std::string& element);
  // Later finds and clicks act inside the frame element `frame`, until `to_parent`.
  bool switch_to_frame(const std::string& frame);
  bool to_parent();
  // Runs `script` (a function body) with `args`; answers its return value.
  WdAnswer script(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  WdAnswer async_script(const std::string& script,
                        const nlohmann::json& args = nlohmann::json::array());
  std::optional<std::string> alert_text();
  bool accept_alert();
  bool dismiss_alert();
  // Writes a PNG of the view.
  bool screenshot(const std::filesystem::path& png);

  // Polls `pred` until it holds or `bound` passes.
  static bool wait_for(const std::function<bool()>& pred,
                       std::chrono::milliseconds bound = std::chrono::seconds(60));
  // Polls for an element matching `css` whose text contains `needle` (any text when empty).
  std::string wait_element(const std::string& css, const std::string& needle = "",
                           std::chrono::milliseconds bound = std::chrono::seconds(60));

 private:
  WdAnswer session_call(const std::string& method, const std::string& path,
                        const nlohmann::json* body = nullptr);

  // The line of the program's output since `from` that says it has no inspector, or empty.
  std::string inspector_failure(std::uintmax_t from) const;

  int port_ = 0;
  std::filesystem::path log_;  // the driver's output and the programs' it starts
  std::optional<ChildProcess> driver_;
  bool ready_ = false;
  std::string base_;
  std::string session_;
  std::string last_error_;
};

// The folder the flows' screenshots go to: build/screenshots.
std::filesystem::path screenshot_dir();

}  // namespace qd::test
