// Tokens per second against a 2048-bit issuer over loopback, next to the
// cost of one raw RSA private-key operation on the same key: a whole
// issue_token (blind, request, server-side signing, finalize with its
// verification) should cost no more than three such operations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "common/runtime.h"
#include "relay/relay_client.h"
#include "relay/token.h"
#include "test_relay/issuer_key.h"
#include "test_relay/relay_server.h"

namespace {

using lumafen::test_relay::IssuerKey;
using lumafen::test_relay::RelayServer;

struct Setup {
  lumafen::Runtime runtime{2};
  std::unique_ptr<RelayServer> server;
  std::optional<lumafen::RelayClient> relay;

  Setup() {
    unsetenv("HTTP_PROXY");
    unsetenv("http_proxy");
    unsetenv("ALL_PROXY");
    unsetenv("all_proxy");
    server = std::make_unique<RelayServer>(*IssuerKey::generate(2048));
    const int port = server->start();
    auto r = lumafen::connect_relay(runtime, "http://127.0.0.1:" + std::to_string(port));
    if (!r) std::abort();
    relay = std::move(*r);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Each iteration times one token and then one raw private-key operation on
// the same key, so that both see the same machine at the same moment; the
// counter is their ratio (goal: at most 3).
void BM_IssueToken2048(benchmark::State& state) {
  auto& s = setup();
  lumafen::Bytes m(s.server->key().modulus_bytes(), 0x5a);
  m[0] = 0x01;  // below n
  double token_seconds = 0, raw_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto token = lumafen::issue_token(*s.relay);
    const auto t1 = std::chrono::steady_clock::now();
    if (!token) state.SkipWithError(token.error().text.c_str());
    benchmark::DoNotOptimize(token);
    benchmark::DoNotOptimize(s.server->key().blind_sign(m));
    const auto t2 = std::chrono::steady_clock::now();
    const double token_time = std::chrono::duration<double>(t1 - t0).count();
    token_seconds += token_time;
    raw_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(token_time);
  }
  state.SetItemsProcessed(state.iterations());
  if (raw_seconds > 0) state.counters["raw_ops_per_token"] = token_seconds / raw_seconds;
}
BENCHMARK(BM_IssueToken2048)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RawPrivateOp2048(benchmark::State& state) {
  auto& s = setup();
  lumafen::Bytes m(s.server->key().modulus_bytes(), 0x5a);
  m[0] = 0x01;  // below n
  for (auto _ : state) {
    auto sig = s.server->key().blind_sign(m);
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPrivateOp2048)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
