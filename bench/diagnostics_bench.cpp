// save_diagnostics with a sparse 4 GiB debug log against a 1 MiB one: the report reads only
// the log's tail, so time and peak memory should not depend on the log's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ipc/dispatcher.hpp"
#include "lib/paths.hpp"
#include "store/setup_store.hpp"

namespace {

using namespace qd;

std::filesystem::path temp_folder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qd-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// A log of `size` bytes whose last MiB holds real lines; the rest is a hole.
void make_log(const std::filesystem::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string lines;
  for (int i = 0; lines.size() < (1u << 20); ++i)
    lines += "1700000000 imap: [" + std::to_string(i % 7) + "] INBOX fetched for user" +
             std::to_string(i % 50) + "@example.com in 12 ms\n";
  lines.resize(1u << 20);
  lines.back() = '\n';
  if (::pwrite(fd, lines.data(), lines.size(), size - static_cast<off_t>(lines.size())) < 0)
    std::abort();
  ::close(fd);
}

void BM_SaveDiagnostics(benchmark::State& state) {
  const auto root = temp_folder();
  ::setenv("APPDATA", root.c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);  // no Desktop: the report goes to the data folder
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  auto db = setup_store();
  if (!db) std::abort();
  App app;
  app.manage(*db);
  app.data_dir = root / kAppIdentifier;
  make_log(app.data_dir / "durideda-debug.log", static_cast<off_t>(state.range(0)));
  ipc::Dispatcher d(app);
  for (auto _ : state) {
    bool ok = false;
    d.invoke_handler("save_diagnostics", ipc::Payload(nlohmann::json::object()),
                     [&](ipc::Answer a) { ok = a.ok; });
    if (!ok) state.SkipWithError("save_diagnostics failed");
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_SaveDiagnostics)->Arg(1ll << 20)->Arg(4ll << 30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
