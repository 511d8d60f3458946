// One send and one recv end to end (the built binary as a process against
// the test relay process), each timed beside one derive_store_key with
// DEFAULT_KDF in the same iteration. Every run derives that key once; the
// goal is that everything else a run does adds at most 10% to it, shown as
// the counter overhead_over_kdf. status, which makes no request and writes
// nothing, shows what process start and opening the session cost alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/support/process.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/users.h"
#include "session/store_key.h"

namespace lumafen::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Setup {
  ScratchDir scratch;
  TestRelay relay{scratch.path()};
  Pair pair = start_conversation(scratch, relay.url());
};

Setup& setup() {
  static Setup s;
  return s;
}

double derive_seconds() {
  static const Bytes salt(STORE_SALT_LEN, 0x5a);
  const auto t0 = Clock::now();
  auto key = derive_store_key("correct horse", salt, DEFAULT_KDF);
  benchmark::DoNotOptimize(key);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(benchmark::State& state, double run_seconds, double kdf_seconds) {
  state.SetItemsProcessed(state.iterations());
  state.counters["kdf_ms"] = 1000 * kdf_seconds / static_cast<double>(state.iterations());
  if (kdf_seconds > 0) state.counters["overhead_over_kdf"] = run_seconds / kdf_seconds - 1;
}

// Times one run of `user` with `args` per iteration, beside one derivation;
// `before` runs outside the timing, `ok` judges the run.
template <class Before, class Ok>
void time_runs(benchmark::State& state, const User& user, std::vector<std::string> args, Before before, Ok ok) {
  double run_seconds = 0, kdf_seconds = 0;
  for (auto _ : state) {
    before();
    const auto t0 = Clock::now();
    const auto r = user.run(args);
    const double run = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!ok(r)) state.SkipWithError((r.out + r.err).c_str());
    kdf_seconds += derive_seconds();
    run_seconds += run;
    state.SetIterationTime(run);
  }
  report(state, run_seconds, kdf_seconds);
}

bool succeeded(const ProcessResult& r) { return r.exit_status == 0; }

void BM_SendEndToEnd(benchmark::State& state) {
  auto& s = setup();
  time_runs(state, s.pair.alice, {"send", "hello bob"}, [] {}, succeeded);
}
BENCHMARK(BM_SendEndToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// Each recv collects the one text sent just before it, outside the timing.
void BM_RecvEndToEnd(benchmark::State& state) {
  auto& s = setup();
  // What the send benchmark left waiting.
  s.pair.bob.run({"recv"});
  auto send = [&] {
    if (s.pair.alice.run({"send", "hello bob"}).exit_status != 0) state.SkipWithError("send failed");
  };
  time_runs(state, s.pair.bob, {"recv"}, send, [](const ProcessResult& r) { return r.out == "< hello bob\n"; });
}
BENCHMARK(BM_RecvEndToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_StatusEndToEnd(benchmark::State& state) {
  auto& s = setup();
  time_runs(state, s.pair.alice, {"status"}, [] {}, succeeded);
}
BENCHMARK(BM_StatusEndToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
}  // namespace lumafen::test
