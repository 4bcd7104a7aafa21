// Writes to a store the way the program does, for the benchmark scripts: a connection of the
// program's own (so the indexes' triggers find their tokenizers), one transaction.
//
//   build/store_sql STORE_FILE < statements
//
// Each line of the input is a JSON object {"sql": "...", "params": [...]}; parameters are
// null, integers, floats or strings. Prints the rows each statement changed, one per line.
#include <iostream>
#include <string>

#include "lib/json.hpp"
#include "store/setup_store.hpp"

namespace {

using namespace qd;

sql::Params params_of(const OJson& list) {
  sql::Params out;
  for (const auto& p : list) {
    if (p.is_null())
      out.emplace_back(nullptr);
    else if (p.is_number_integer())
      out.emplace_back(p.get<std::int64_t>());
    else if (p.is_number())
      out.emplace_back(p.get<double>());
    else
      out.emplace_back(p.get<std::string>());
  }
  return out;
}

int fail(const std::string& what) {
  std::cerr << "store_sql: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: store_sql STORE_FILE < statements");
  auto conn = open_store_connection(argv[1]);
  if (!conn) return fail(conn.error().text);
  auto& c = **conn;
  // The program may be running: wait for its holds as long as a benchmark would.
  if (auto r = c.set_busy_timeout(30'000); !r) return fail(r.error().text);
  auto tx = sql::Transaction::begin(c, true);
  if (!tx) return fail(tx.error().text);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const auto j = OJson::parse(line, nullptr, false);
    if (j.is_discarded() || !j.contains("sql")) return fail("not a statement: " + line);
    auto n = c.execute(j["sql"].get<std::string>(), params_of(j.value("params", OJson::array())));
    if (!n) return fail(n.error().text);
    std::cout << *n << "\n";
  }
  if (auto r = tx->commit(); !r) return fail(r.error().text);
  return 0;
}
