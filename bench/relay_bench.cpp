// Tokens per second against a 2048-bit issuer over loopback, next to the
// cost of one raw RSA private-key operation on the same key: a whole
// issue_token (blind, request, server-side signing, finalize with its
// verification) should cost no more than three such operations. And the
// client's side of a queue fetch once the body has arrived, per entry.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "common/hex.h"
#include "common/runtime.h"
#include "relay/bucket.h"
#include "relay/relay_client.h"
#include "relay/string_array.h"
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

// A queue fetch as a recv meets it: 30 entries, each a 64 KiB bucket (128 KiB
// of hex) holding a payload of about 4.2 KB. One iteration parses the body
// and unpads every entry, as fetch_queue does; per_entry is the time of one.
void BM_QueueFetchDecode(benchmark::State& state) {
  constexpr int entries = 30;
  std::string body = "[";
  for (int i = 0; i < entries; ++i) {
    lumafen::Bytes payload(4200);
    for (std::size_t j = 0; j < payload.size(); ++j) payload[j] = static_cast<std::uint8_t>(j * 31 + i);
    if (i > 0) body += ',';
    body += '"' + lumafen::hex_encode(*lumafen::pad_bucket(payload)) + '"';
  }
  body += ']';
  for (auto _ : state) {
    std::vector<std::string> storage;
    auto strings = lumafen::parse_string_array(lumafen::as_bytes(body), storage);
    if (!strings) state.SkipWithError("body refused");
    std::vector<lumafen::Bytes> payloads;
    lumafen::BucketCursor cursor{*strings};
    while (auto payload = lumafen::unpad_next(cursor)) payloads.push_back(std::move(*payload));
    if (payloads.size() != entries) state.SkipWithError("entry lost");
    benchmark::DoNotOptimize(payloads);
  }
  state.SetItemsProcessed(state.iterations() * entries);
  state.counters["per_entry"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * entries,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QueueFetchDecode)->Unit(benchmark::kMillisecond);

}  // namespace
