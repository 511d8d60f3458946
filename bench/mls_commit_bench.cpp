// Processing and merging one update commit in a two-member group, timed in
// the same iteration as one derivation of the store key, so that both see
// the machine in the same moment; the counter is their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string_view>

#include "crypto/cipher_suite.h"
#include "mls/group/group.h"
#include "mls/group/key_packages.h"
#include "mls/group/memory_storage.h"
#include "session/store/store_key.h"

namespace lumafen {
namespace {

using namespace mls;

constexpr CipherSuiteId kSuite = 0x004D;
const Bytes kSalt(STORE_SALT_LEN, 0x5a);
constexpr char kPass[] = "correct horse battery staple";

// Each Identity has its own storage, and each side's EngineContext reads and writes only its own
// storage.
struct Identity {
  SignatureKeyPair sig;
  LeafParameters leaf;
  MemoryStorage storage;

  Identity(std::string_view name, std::uint8_t seed) {
    // A key derived from 32 copies of the seed byte makes each identity's signing key the same on
    // every run, and different for alice (1) and bob (2).
    sig = *find_cipher_suite(kSuite)->signature_key_from_seed(Bytes(32, seed));
    leaf.credential = Credential::basic(as_bytes(name));
    leaf.signature_key = sig.public_key;
    leaf.capabilities.versions = {ProtocolVersion::mls10};
    leaf.capabilities.cipher_suites = {kSuite};
    leaf.capabilities.credentials = {CredentialType::basic};
    // The lifetime runs from 0 to the largest uint64, so a lifetime check passes at any time.
    leaf.lifetime = {0, ~std::uint64_t{0}};
  }
  SignerRef signer() const { return {sig.private_key.view(), sig.public_key, SIGNATURE_SCHEME_ED25519}; }
};

// The same JoinSettings go both into alice's group settings and into bob's staging of the Welcome.
JoinSettings settings() {
  JoinSettings s;
  s.padding_size = 4096;
  s.sender_ratchet = {5, 1000};
  return s;
}

void BM_ProcessAndMergeUpdateCommit(benchmark::State& state) {
  OsRandom rng;
  Identity alice("alice", 1), bob("bob", 2);
  const Bytes group_id(16, 0x6a);
  EngineContext actx{alice.storage, rng}, bctx{bob.storage, rng};
  // Bob's key package is built and stored in his storage before alice adds him; a failure at any
  // setup step skips the benchmark with that step's name.
  auto built = build_key_package(kSuite, bob.leaf, bob.signer(), rng);
  if (!built || !store_key_package(bob.storage, *built)) return state.SkipWithError("key package");
  auto a = Group::create(actx, group_id, GroupSettings{kSuite, settings(), {}}, alice.leaf, alice.signer());
  if (!a) return state.SkipWithError("create");
  auto added = a->add_members(actx, {&built->key_package, 1}, alice.signer());
  // Alice merges her add commit before bob joins, so both members start from the epoch the Welcome
  // describes.
  if (!added || !a->merge_pending_commit(actx)) return state.SkipWithError("add");
  auto staged = stage_welcome(bctx, std::get<Welcome>(added->welcome.body), settings());
  if (!staged) return state.SkipWithError("welcome");
  auto b = join_group(bctx, std::move(*staged));
  if (!b) return state.SkipWithError("join");

  double commit_seconds = 0, kdf_seconds = 0;
  for (auto _ : state) {
    // Bob creates and merges his update commit untimed, so each iteration moves both members
    // forward one epoch and only alice's side is measured.
    auto commit = b->commit_update(bctx, bob.signer());
    if (!commit || !b->merge_pending_commit(bctx)) return state.SkipWithError("commit");

    const auto t0 = std::chrono::steady_clock::now();
    auto processed = a->process_message(actx, commit->commit);
    if (!processed || !std::holds_alternative<StagedCommit>(*processed)) return state.SkipWithError("process");
    if (!a->merge_staged_commit(actx, std::move(std::get<StagedCommit>(*processed))))
      return state.SkipWithError("merge");
    const auto t1 = std::chrono::steady_clock::now();
    auto key = derive_store_key(kPass, kSalt, DEFAULT_KDF);
    benchmark::DoNotOptimize(key);
    const auto t2 = std::chrono::steady_clock::now();

    // The manual iteration time is alice's process and merge alone; the derivation is timed only
    // to feed the ratio.
    const double t = std::chrono::duration<double>(t1 - t0).count();
    commit_seconds += t;
    kdf_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(t);
  }
  // The counter is a ratio of sums, not of medians. For example, 8 commits totalling 16 ms beside
  // derivations totalling 800 ms give 0.02.
  if (kdf_seconds > 0) state.counters["share_of_store_key"] = commit_seconds / kdf_seconds;
}
BENCHMARK(BM_ProcessAndMergeUpdateCommit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
}  // namespace lumafen
