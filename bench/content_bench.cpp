// Opening a 20 MiB message with inline images (parse, bodies, inlining) and building a
// message with 25 MiB of attachments. Peak memory is read from the kernel's high-water
// mark of this process's resident set (VmHWM), reset before each case; run one case per
// process (--benchmark_filter) for clean figures.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "lib/base64_text.hpp"
#include "mail/mime/message_body.hpp"
#include "mail/mime/mime_builder.hpp"
#include "mail/mime/mime_walk.hpp"

namespace {

using namespace qd;

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return 0;
}

// Resets VmHWM to the current resident set (Linux 4.0+).
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string pseudo_random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// A message of about `total` bytes: HTML with two inline images carrying most of it.
std::string large_related_message(std::size_t total) {
  const std::size_t image = total / 2 * 3 / 4;  // decoded bytes per image
  SendInput in;
  in.to = "bob@example.com";
  in.subject = "pictures";
  in.body = "see the pictures";
  in.html = "<p>one</p><img src=\"data:image/png;base64," +
            encode_base64(pseudo_random_bytes(image, 1)) +
            "\"><p>two</p><img src=\"data:image/jpeg;base64," +
            encode_base64(pseudo_random_bytes(image, 2)) + "\">";
  return *build_mime_message({"Me", "me@example.com"}, in);
}

void BM_OpenLargeMessage(benchmark::State& state) {
  const std::string raw = large_related_message(20u << 20);
  const long before = status_kib("VmRSS:");
  reset_peak();
  for (auto _ : state) {
    auto parsed = parse_mime_message(raw);
    MessageBody body = message_body_of(*parsed);
    benchmark::DoNotOptimize(body.html->size());
  }
  const double peak_mib = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
  state.counters["message_MiB"] = static_cast<double>(raw.size()) / (1 << 20);
  state.counters["peak_over_input_MiB"] = peak_mib;
  state.counters["peak_ratio"] = peak_mib / (static_cast<double>(raw.size()) / (1 << 20));
}
BENCHMARK(BM_OpenLargeMessage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildWithAttachments(benchmark::State& state) {
  SendInput in;
  in.to = "bob@example.com";
  in.subject = "files";
  in.body = "attached";
  in.html = "<p>attached</p>";
  std::size_t decoded = 0;
  for (unsigned i = 0; i < 5; ++i) {
    const std::size_t n = 5u << 20;
    in.attachments.push_back({"file" + std::to_string(i) + ".bin", "application/octet-stream",
                              encode_base64(pseudo_random_bytes(n, i))});
    decoded += n;
  }
  const long before = status_kib("VmRSS:");
  reset_peak();
  std::size_t size = 0;
  for (auto _ : state) {
    auto msg = build_mime_message({"Me", "me@example.com"}, in);
    size = msg->size();
    benchmark::DoNotOptimize(size);
  }
  const double peak_mib = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
  state.counters["attachments_MiB"] = static_cast<double>(decoded) / (1 << 20);
  state.counters["message_MiB"] = static_cast<double>(size) / (1 << 20);
  state.counters["peak_over_input_MiB"] = peak_mib;
  state.counters["peak_ratio"] = peak_mib / (static_cast<double>(size) / (1 << 20));
}
BENCHMARK(BM_BuildWithAttachments)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
