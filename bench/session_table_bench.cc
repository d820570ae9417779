// The admin session table after 100,000 sign-ins: the cost of one more
// sign-in and of the look-up that every request makes. "held" is the table's
// size when measured: the service's own table keeps kMaxSessions, and a table
// built to hold all 100,000 shows that neither cost grows with its size (an
// unbounded table that swept itself on each sign-in took 14 ms per sign-in
// there).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin/session_table.h"

namespace tidecaster {
namespace {

constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr int kSignIns = 100'000;

struct FilledTable {
  explicit FilledTable(std::size_t capacity) : table(std::make_unique<SessionTable>(capacity)) {
    tokens.reserve(kSignIns);
    // One sign-in a millisecond: none lapses.
    for (int i = 0; i < kSignIns; ++i) tokens.push_back(table->create(now++));
  }
  std::unique_ptr<SessionTable> table;
  std::vector<std::string> tokens;
  std::int64_t now = kStart;
};

// range(0): the table's capacity.
void BM_SignIn(benchmark::State& state) {
  FilledTable filled(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(filled.table->create(filled.now++));
  state.counters["held"] = static_cast<double>(filled.table->size());
}

// A request's session test: the newest tokens are the ones still held.
void BM_Lookup(benchmark::State& state) {
  FilledTable filled(static_cast<std::size_t>(state.range(0)));
  std::size_t held = filled.table->size();
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& token = filled.tokens[kSignIns - 1 - next];
    next = (next + 1) % held;
    benchmark::DoNotOptimize(filled.table->renew(token, filled.now));
  }
  state.counters["held"] = static_cast<double>(held);
}

BENCHMARK(BM_SignIn)->ArgName("capacity")->Arg(SessionTable::kMaxSessions)->Arg(kSignIns)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup)->ArgName("capacity")->Arg(SessionTable::kMaxSessions)->Arg(kSignIns)
    ->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace tidecaster

BENCHMARK_MAIN();
