// qd-invoke: runs IPC commands given as JSON lines on standard input against the store in
// the data folder, without a window. One JSON line out per answer and per event.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "ipc/command_list.hpp"
#include "ipc/dispatcher.hpp"
#include "lib/debug_log.hpp"
#include "lib/json_depth.hpp"
#include "lib/json_text.hpp"
#include "lib/panic.hpp"
#include "lib/paths.hpp"
#include "lib/queue_executor.hpp"
#include "lib/record_reader.hpp"
#include "mail/mime/pdf_text.hpp"
#include "net/connect_to.hpp"
#include "platform/app.hpp"
#include "platform/autostart.hpp"
#include "platform/system_shell.hpp"

#include "worker/program.hpp"

namespace {

// Tests send the outside services to their local fakes: QD_ISP_DATABASE (HTTPS base),
// QD_DNS_SERVER ("127.0.0.1:port"), QD_UPDATE_URL, QD_UPDATE_PUBLIC_KEY,
// QD_UPDATE_EXECUTABLE, QD_SUPPORT_ORIGIN, QD_APP_ORIGIN, QD_GCAL_CLIENT_ID,
// QD_GCAL_CLIENT_SECRET and QD_CONNECT_TO (comma-separated "host:port:addr:port").
void point_endpoints_from_environment(qd::Endpoints& e) {
  if (const char* v = std::getenv("QD_ISP_DATABASE")) e.isp_database = v;
  if (const char* v = std::getenv("QD_DNS_SERVER")) e.dns_server = v;
  if (const char* v = std::getenv("QD_UPDATE_URL")) e.update_url = v;
  if (const char* v = std::getenv("QD_UPDATE_PUBLIC_KEY")) e.update_public_key = v;
  if (const char* v = std::getenv("QD_UPDATE_EXECUTABLE")) e.update_executable = v;
  if (const char* v = std::getenv("QD_SUPPORT_ORIGIN")) e.support_origin = v;
  if (const char* v = std::getenv("QD_APP_ORIGIN")) e.app_origin = v;
  if (const char* v = std::getenv("QD_GCAL_CLIENT_ID")) e.gcal_client_id = v;
  if (const char* v = std::getenv("QD_GCAL_CLIENT_SECRET")) e.gcal_client_secret = v;
  if (const char* v = std::getenv("QD_CONNECT_TO")) e.connect_to = qd::net::parse_connect_to(v);
}

using qd::OJson;

// One request line, bounded in depth; keys given twice are marked as the window's bridge
// marks them, for the records that refuse them.
qd::Result<nlohmann::json> read_request_line(const std::string& line) {
  QD_TRY(qd::check_json_depth(line));
  return qd::rec::parse_json_marking_duplicates(line);
}

void print_line(const OJson& j) {
  // Replace invalid UTF-8 rather than fail: a stored text may hold anything.
  std::string s = j.dump(-1, ' ', false, OJson::error_handler_t::replace);
  s.push_back('\n');
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// Written around the value as it stands, as the window's bridge writes it: a long list is not
// copied into a wrapping document first.
void print_answer(const OJson& id, const qd::ipc::Answer& a) {
  std::string s = "{\"id\":";
  qd::append_json(s, id, false);
  if (a.ok) {
    s += ",\"ok\":";
    qd::append_json(s, a.value, false);
  } else {
    s += ",\"err\":";
    qd::append_json(s, OJson(a.error), false);
  }
  s += "}\n";
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// The program as the desktop program has it, with events printed as lines on the main
// thread like the answers.
qd::ProgramParts program_parts(const std::filesystem::path& dir, qd::QueueExecutor& main_exec) {
  qd::ProgramParts parts;
  parts.data_dir = dir;
  parts.main = &main_exec;
  parts.emit = [&main_exec](const std::string& event, OJson payload) {
    main_exec.post([event, payload = std::move(payload)] {
      OJson out = OJson::object();
      out["event"] = event;
      out["payload"] = payload;
      print_line(out);
    });
  };
  // Start at login points at the program built beside this tool.
  if (auto self = qd::current_executable())
    parts.shell = std::make_shared<qd::SystemShell>(dir, self->parent_path() / "quordesk");
  return parts;
}

// How long commands still running at the end of the input may take to answer.
constexpr std::chrono::milliseconds kDefaultEndWait{60'000};

// Answers request lines on the main thread, keeping the ids of the answers still due.
struct Session {
  qd::ipc::Dispatcher& dispatcher;
  qd::QueueExecutor& main_exec;
  std::chrono::milliseconds end_wait = kDefaultEndWait;
  std::thread::id main_thread = std::this_thread::get_id();
  std::uint64_t next_request = 0;
  std::map<std::uint64_t, OJson> pending{};  // by request number: the id to answer with
  bool input_done = false;
  bool abandoned = false;

  void handle_line(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    OJson id = nullptr;
    auto parsed = read_request_line(line);
    if (!parsed) {
      print_answer(id, qd::ipc::Answer::failure("invalid request line: " + parsed.error().text));
      return;
    }
    nlohmann::json req = std::move(parsed).value();
    if (!req.is_object()) {
      print_answer(id, qd::ipc::Answer::failure("invalid request line: not a JSON object"));
      return;
    }
    if (auto it = req.find("id"); it != req.end()) id = OJson(*it);
    auto cmd = req.find("cmd");
    if (cmd == req.end() || !cmd->is_string()) {
      print_answer(id, qd::ipc::Answer::failure("invalid request line: no \"cmd\" text"));
      return;
    }
    nlohmann::json args = nlohmann::json::object();
    if (auto it = req.find("args"); it != req.end()) args = std::move(*it);
    const std::string name = cmd->get<std::string>();
    const std::uint64_t request = next_request++;
    pending.emplace(request, id);
    if (!dispatcher.invoke_handler(name, std::move(args), reply_to(request))) {
      print_answer(id, qd::ipc::Answer::failure(qd::ipc::not_found_text(name)));
      pending.erase(request);
    }
  }

  // Prints the answer on the main thread, where the pending ids live; an answer that comes
  // after its command was abandoned is dropped.
  void answer(std::uint64_t request, const qd::ipc::Answer& a) {
    auto it = pending.find(request);
    if (it == pending.end()) return;
    print_answer(it->second, a);
    pending.erase(it);
  }

  qd::ipc::ReplySink reply_to(std::uint64_t request) {
    return [this, request](qd::ipc::Answer a) {
      if (std::this_thread::get_id() == main_thread) {
        answer(request, a);
      } else {
        main_exec.post([this, request, a = std::move(a)] { answer(request, a); });
      }
    };
  }

  // The end of the input ends the session: what has not answered by then is told so.
  void abandon_pending() {
    const std::string why = "abandoned: the input ended and the command did not finish within " +
                            std::to_string(end_wait.count()) + " ms";
    for (const auto& [request, id] : pending) print_answer(id, qd::ipc::Answer::failure(why));
    abandoned = !pending.empty();
    pending.clear();
  }

  // Reads standard input on a thread of its own, handing each line to the main thread, and
  // runs until the input has ended and every answer is out, or `end_wait` has passed since.
  void run() {
    std::thread reader([this] {
      std::string line;
      while (std::getline(std::cin, line)) main_exec.post([this, line] { handle_line(line); });
      main_exec.post([this] { input_done = true; });
      std::this_thread::sleep_for(end_wait);
      main_exec.post([this] { abandon_pending(); });
    });
    reader.detach();
    main_exec.run_until([this] { return input_done && pending.empty(); });
    main_exec.run_pending();  // events already posted
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The attachment-text command reads PDFs by re-running this executable.
  if (auto rc = qd::run_pdf_extractor_if_asked(argc, argv)) return *rc;
  // The page's contract, generated from the command table and the record descriptions.
  if (argc == 2 && std::strcmp(argv[1], "--contract") == 0) {
    std::cout << qd::ipc::contract_json();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--contract-ts") == 0) {
    std::cout << qd::ipc::contract_typescript();
    return 0;
  }
  qd::restrict_umask();
  if (auto dir = qd::app_data_dir()) qd::make_private_tree(*dir);
  qd::install_panic_hooks();
  bool tasks = false;
  qd::WorkerConfig worker;
  std::chrono::milliseconds end_wait = kDefaultEndWait;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tasks") == 0) {
      tasks = true;
    } else if (std::strcmp(argv[i], "--worker-period-ms") == 0 && i + 1 < argc) {
      // Tests only: the worker's first pause and period, so a test need not wait 45 s.
      auto quick = qd::quick_worker_config(argv[++i]);
      if (!quick) {
        std::fprintf(stderr, "qd-invoke: --worker-period-ms takes whole milliseconds, 1 to %d\n",
                     24 * 60 * 60 * 1000);
        return 2;
      }
      worker = *quick;
    } else if (std::strcmp(argv[i], "--end-wait-ms") == 0 && i + 1 < argc) {
      const std::string_view text(argv[++i]);
      long ms = -1;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
      if (ec != std::errc() || end != text.data() + text.size() || ms < 0) {
        std::fprintf(stderr, "qd-invoke: --end-wait-ms takes whole milliseconds, 0 or more\n");
        return 2;
      }
      end_wait = std::chrono::milliseconds(ms);
    } else {
      std::fprintf(stderr,
                   "usage: qd-invoke [--tasks [--worker-period-ms N]] [--end-wait-ms N] < "
                   "requests.jsonl | --contract | --contract-ts\n");
      return 2;
    }
  }

  auto dir = qd::app_data_dir();
  if (!dir) {
    std::fprintf(stderr, "qd-invoke: no data folder (set APPDATA or HOME)\n");
    return 1;
  }
  qd::QueueExecutor main_exec;
  qd::App app;
  qd::assemble_app(app, program_parts(*dir, main_exec));
  point_endpoints_from_environment(app.endpoints);
  if (auto started = qd::open_store_and_start(app, tasks ? std::optional(worker) : std::nullopt);
      !started) {
    std::fprintf(stderr, "qd-invoke: %s\n", qd::app_error_display(started.error()).c_str());
    return 1;
  }
  qd::ipc::Dispatcher dispatcher(app);

  Session session{dispatcher, main_exec, end_wait};
  session.run();
  std::fflush(stdout);
  // Run-time threads are never joined; an abandoned command's work simply ends with them.
  ::_exit(session.abandoned ? 1 : 0);
}
