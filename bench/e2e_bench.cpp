// One send and one recv end to end (the built binary as a process against
// the test relay process), each timed beside one derive_store_key with
// DEFAULT_KDF in the same iteration. Every run derives that key once; the
// goal is that everything else a run does adds at most 10% to it, shown as
// the counter overhead_over_kdf. status, which makes no request and writes
// nothing, shows what process start and opening the session cost alone.
// One poll of watch (take the session's turn, read and unseal it with the
// key derived once, fetch, decrypt, save) is timed in this process against
// the same derivation. The fetch is the relay's answer of the whole queue,
// which grows with the conversation; a second fetch of the same queue beside
// each poll shows it apart, and the rest of the poll has a goal of at most 2%
// of the derivation (local_share_of_kdf).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/support/process.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/users.h"
#include "relay/queue_fetch.h"
#include "relay/relay_client.h"
#include "session/conversation/collect.h"
#include "session/conversation/delivery_tag.h"
#include "session/store/session.h"
#include "session/store/store_key.h"

namespace lumafen::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Setup {
  TempDir scratch;
  TestRelay relay{scratch.path()};
  Pair pair = start_conversation(scratch, relay.url());
};

Setup& setup() {
  static Setup s;
  return s;
}

// The relay answers a queue whole on every fetch, and a queue holds every
// message of its epoch, so a recv costs more the longer the conversation has
// run. recv gets a conversation of its own: its queue grows from one text to
// one per iteration, whatever ran before.
Setup& recv_setup() {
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The derivation alone swings by a tenth from one run to the next on a busy
// machine, so the figures are medians, and the overhead is the median of each
// iteration's own ratio: a run and the derivation beside it see the same load.
void report(benchmark::State& state, const std::vector<double>& runs, const std::vector<double>& kdfs) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < runs.size(); ++i) ratios.push_back(runs[i] / kdfs[i]);
  state.SetItemsProcessed(state.iterations());
  state.counters["run_ms"] = 1000 * median(runs);
  state.counters["kdf_ms"] = 1000 * median(kdfs);
  state.counters["overhead_over_kdf"] = median(ratios) - 1;
}

// Times one run of `user` with `args` per iteration, beside one derivation;
// `before` runs outside the timing, `ok` judges the run.
template <class Before, class Ok>
void time_runs(benchmark::State& state, const User& user, std::vector<std::string> args, Before before, Ok ok) {
  std::vector<double> runs, kdfs;
  for (auto _ : state) {
    before();
    const auto t0 = Clock::now();
    const auto r = user.run(args);
    const double run = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!ok(r)) state.SkipWithError((r.out + r.err).c_str());
    kdfs.push_back(derive_seconds());
    runs.push_back(run);
    state.SetIterationTime(run);
  }
  report(state, runs, kdfs);
}

bool succeeded(const ProcessResult& r) { return r.exit_status == 0; }

void BM_SendEndToEnd(benchmark::State& state) {
  auto& s = setup();
  time_runs(state, s.pair.alice, {"send", "hello bob"}, [] {}, succeeded);
}
BENCHMARK(BM_SendEndToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Each recv collects the one text sent just before it, outside the timing.
void BM_RecvEndToEnd(benchmark::State& state) {
  auto& s = recv_setup();
  auto send = [&] {
    if (s.pair.alice.run({"send", "hello bob"}).exit_status != 0) state.SkipWithError("send failed");
  };
  time_runs(state, s.pair.bob, {"recv"}, send, [](const ProcessResult& r) { return r.out == "< hello bob\n"; });
}
BENCHMARK(BM_RecvEndToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_StatusEndToEnd(benchmark::State& state) {
  auto& s = setup();
  time_runs(state, s.pair.alice, {"status"}, [] {}, succeeded);
}
BENCHMARK(BM_StatusEndToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// A poll as watch makes it: the session opened and the relay connected once,
// then one collect_messages per poll on bob's session, each collecting the
// one text alice sent just before it (outside the timing).
void BM_WatchPoll(benchmark::State& state) {
  static Setup s;
  auto session = open_session(s.pair.bob.dir, *s.pair.bob.passphrase);
  if (!session) return state.SkipWithError("open failed");
  static Runtime runtime;
  auto relay = connect_relay(runtime, s.relay.url());
  if (!relay) return state.SkipWithError("connect failed");
  std::vector<double> polls, fetches, kdfs;
  for (auto _ : state) {
    if (s.pair.alice.run({"send", "hello bob"}).exit_status != 0) state.SkipWithError("send failed");
    const auto t0 = Clock::now();
    auto texts = collect_messages(*session, *relay);
    const double poll = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!texts || texts->save_failure || texts->texts != std::vector<std::string>{"hello bob"})
      state.SkipWithError("the poll failed");
    const auto t1 = Clock::now();
    auto fetched = fetch_queue(*relay, *delivery_tag(*session));
    fetches.push_back(std::chrono::duration<double>(Clock::now() - t1).count());
    if (!fetched) state.SkipWithError("the fetch failed");
    kdfs.push_back(derive_seconds());
    polls.push_back(poll);
    state.SetIterationTime(poll);
  }
  std::vector<double> shares, local_shares;
  for (std::size_t i = 0; i < polls.size(); ++i) {
    shares.push_back(polls[i] / kdfs[i]);
    local_shares.push_back((polls[i] - fetches[i]) / kdfs[i]);
  }
  state.counters["poll_ms"] = 1000 * median(polls);
  state.counters["fetch_ms"] = 1000 * median(fetches);
  state.counters["kdf_ms"] = 1000 * median(kdfs);
  state.counters["poll_share_of_kdf"] = median(shares);
  state.counters["local_share_of_kdf"] = median(local_shares);
}
BENCHMARK(BM_WatchPoll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
}  // namespace lumafen::test
