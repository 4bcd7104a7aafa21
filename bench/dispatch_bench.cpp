// Dispatch and encoding overhead of invoke_handler, without a window.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ipc/dispatcher.hpp"
#include "platform/page_request.hpp"
#include "process_cpu.hpp"
#include "store/message_record.hpp"
#include "store/setup_store.hpp"

namespace {

using namespace qd;
using namespace qd::ipc;

std::filesystem::path temp_folder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qd-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// Measures the path through the dispatcher with an empty argument object. The answer is also
// dumped to text, so encoding is part of the figure.
void BM_PingDispatch(benchmark::State& state) {
  App app;
  Dispatcher d(app);
  std::string out;
  for (auto _ : state) {
    d.invoke_handler("ping", Payload(nlohmann::json::object()),
                     [&](Answer a) { out = a.value.dump(); });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PingDispatch);

// Gives each index its own ids, names and date, so no two records of a list are equal. The bodies
// alone come to about 7 KB a record, or 1.4 MB for 200.
MessageDto sample_message(int i) {
  MessageDto m;
  m.id = i;
  m.account_id = 1;
  m.folder = "INBOX";
  m.uid = 1000 + i;
  m.message_id = "<m" + std::to_string(i) + "@example.com>";
  m.name = "Sender " + std::to_string(i);
  m.from_addr = "sender" + std::to_string(i) + "@example.com";
  m.subject = "Quote request for order " + std::to_string(i);
  m.snippet = std::string(140, 's');
  m.date_ts = 1700000000 + i;
  m.seen = i % 2;
  // The line breaks and quotes at the end make the JSON writer escape something; the long run
  // before them needs no escaping.
  m.body_text = std::string(2000, 't') + "\n\"quoted\"\n";
  m.body_html = "<html><body><p>" + std::string(5000, 'h') + "</p></body></html>";
  m.to_addrs = "me@example.com";
  m.cc = "";
  return m;
}

// Writing 200 records with bodies to the text sent to the page.
void BM_Encode200Messages(benchmark::State& state) {
  std::vector<MessageDto> list;
  for (int i = 0; i < 200; ++i) list.push_back(sample_message(i));
  std::string out;
  for (auto _ : state) {
    out = serialize_message_list(list).dump();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Encode200Messages);

// The shipped `documents` command end to end: decode, lock, read 200 stored messages with
// bodies, encode, answer.
void BM_List200MessagesThroughDispatcher(benchmark::State& state) {
  const auto dir = temp_folder();
  ::setenv("APPDATA", dir.c_str(), 1);
  auto db = setup_store(dir / "store");
  if (!db) {
    state.SkipWithError(db.error().text.c_str());
    return;
  }
  {
    // The surrounding braces release this guard before the loop; the command takes the store's
    // lock itself.
    auto g = (*db)->lock();
    auto& c = g->conn();
    (void)c.execute("INSERT INTO accounts (id, name, email) VALUES (1, 'A', 'me@example.com')");
    for (int i = 0; i < 200; ++i) {
      const MessageDto m = sample_message(i);
      (void)c.execute(
          "INSERT INTO messages (account_id, folder, uid, message_id, subject, from_name, "
          "from_addr, to_addrs, date_ts, body_text, body_html, snippet, seen, has_attach) VALUES "
          "(1, 'INBOX', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1)",
          {m.uid, m.message_id, m.subject, m.name, m.from_addr, m.to_addrs, m.date_ts, *m.body_text,
           *m.body_html, m.snippet, m.seen});
    }
  }
  App app;
  app.manage(*db);
  Dispatcher d(app);
  std::string out;
  // Read after the store is filled, so the inserts do not count.
  const double cpu_start = qd::bench::process_cpu_ms();
  for (auto _ : state) {
    // The limit equals the number of rows stored, so the whole folder is asked for.
    d.invoke_handler("documents", Payload(nlohmann::json{{"limit", 200}}),
                     [&](Answer a) { out = a.value.dump(); });
    benchmark::DoNotOptimize(out);
  }
  // kAvgIterations divides the difference by the number of iterations, which makes the counter a
  // figure per call and comparable between runs of different length.
  state.counters["process_cpu_ms"] = benchmark::Counter(qd::bench::process_cpu_ms() - cpu_start,
                                                        benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = static_cast<double>(out.size());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_List200MessagesThroughDispatcher)->Unit(benchmark::kMillisecond);

// What the window does with a staged 10 MB attachment before the command starts: the check
// and parse of its 13 MB argument text, which the bridge runs off the window's thread.
void BM_AcceptStagingArgument(benchmark::State& state) {
  // 13,400,000 characters are a multiple of four and decode to 10,050,000 bytes, so no padding is
  // needed. The reserve holds them all without regrowing.
  std::string data;
  data.reserve(14'000'000);
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The step is odd and so shares no factor with 64: every 64 characters in a row use the whole
  // alphabet once, and the text is not one repeated letter.
  for (std::size_t i = 0; i < 13'400'000; ++i) data += kB64[(i * 7919) % 64];
  // The raw pieces form one JSON object around the data; the quote that opens data_b64 ends the
  // second piece and the one that closes it begins the last.
  PageMessage msg{"token", "stage_draft_attachment",
                  R"({"attachment":{"filename":"big.bin","mime":"application/octet-stream",)"
                  R"("data_b64":")" +
                      data + R"("}})"};
  for (auto _ : state) {
    // Token and origin match what the check is given, so the request should pass and the full
    // argument text is parsed. A refusal would end quickly and give a meaningless time, hence the
    // error below.
    auto req = accept_page_request(msg, "token", std::string_view(kAppOrigin));
    if (!req) state.SkipWithError(req.error().text.c_str());
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_AcceptStagingArgument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
