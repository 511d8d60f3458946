// The group operations of a conversation, each timed beside one store-key
// derivation in the same iteration: the program's commands should stay
// within 1.1x of their one key derivation, so each operation should cost at
// most 5% of it. The counter `of_key_derivation` is that share.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "crypto/cipher_suite.h"
#include "mls/group/group.h"
#include "mls/group/key_packages.h"
#include "mls/group/memory_storage.h"
#include "mls/wire/codec.h"
#include "session/store/store_key.h"

namespace lumafen::mls {
namespace {

constexpr CipherSuiteId SUITE = 0x004D;
// NOW is the fixed time against which leaf lifetimes are set and key packages validated.
constexpr std::uint64_t NOW = 1'700'000'000;

// Groups send and accept only the ciphertext wire format; invite and join both use these same
// settings, so creator and joiner agree.
GroupSettings settings() {
  GroupSettings s;
  s.cipher_suite = SUITE;
  s.join = JoinSettings{4096, 0, 0, {5, 1000}, OutgoingWireFormat::ciphertext, IncomingWireFormat::ciphertext_only,
                        true};
  return s;
}

struct Account {
  // Each Account draws a fresh random seed, so each has a new signing key on every run.
  explicit Account(std::string n) : name(std::move(n)) {
    Bytes seed(32);
    rng.fill(seed);
    key = find_cipher_suite(SUITE)->signature_key_from_seed(seed).value();
  }
  SignerRef signer() const { return {key.private_key.view(), key.public_key, SIGNATURE_SCHEME_ED25519}; }
  // The lifetime runs from an hour before NOW to 7257600 seconds (84 days) after it, so
  // validate_key_package at NOW accepts it.
  LeafParameters leaf() const {
    return {Credential::basic(as_bytes(name)),
            key.public_key,
            Capabilities{{ProtocolVersion::mls10}, {0x0001, 0x0002, 0x0003, 0x004D}, {}, {}, {CredentialType::basic}},
            Lifetime{NOW - 3600, NOW + 7257600},
            {}};
  }
  EngineContext ctx() { return {storage, rng}; }
  // publish stores the key package's private part in this account's storage before returning the
  // encoded package; a later Welcome for it is staged from that same storage.
  Bytes publish() {
    auto built = build_key_package(SUITE, leaf(), signer(), rng).value();
    (void)store_key_package(storage, built).value();
    return encode_key_package(built.key_package).value();
  }

  std::string name;
  OsRandom rng;
  SignatureKeyPair key;
  MemoryStorage storage;
};

// Alice's group with Bob added, and the Welcome Bob joins from.
struct Invitation {
  Bytes group_id;
  Bytes welcome;
};

// add_bob loads alice's group from her storage, so the group must already exist there under
// group_id. A key package that fails validation for "bob" at NOW aborts the run.
Bytes add_bob(Account& alice, BytesView group_id, BytesView kp_bytes) {
  Group g = Group::load(alice.storage, group_id).value().value();
  auto kp = decode_key_package(kp_bytes).value();
  if (!validate_key_package(kp, SUITE, as_bytes("bob"), NOW)) std::abort();
  auto added = g.add_members(alice.ctx(), std::span(&kp, 1), alice.signer()).value();
  // The commit is serialized and kept by DoNotOptimize, so the time includes encoding it even
  // though only the Welcome is returned.
  Bytes commit = serialize(added.commit).value();
  Bytes welcome = serialize(added.welcome).value();
  // Alice merges her pending add before returning, so her stored group reaches the epoch the
  // Welcome describes.
  if (!g.merge_pending_commit(alice.ctx())) std::abort();
  benchmark::DoNotOptimize(commit);
  return welcome;
}

// invite draws a new random group id each time, so repeated invitations in one benchmark never
// reuse a group.
Invitation invite(Account& alice, Account& bob) {
  Invitation out;
  out.group_id.resize(16);
  alice.rng.fill(out.group_id);
  (void)Group::create(alice.ctx(), out.group_id, settings(), alice.leaf(), alice.signer()).value();
  out.welcome = add_bob(alice, out.group_id, bob.publish());
  return out;
}

void join(Account& bob, BytesView welcome) {
  auto msg = deserialize<MlsMessage>(welcome).value();
  // Bob stages the Welcome with the same JoinSettings the group was created with.
  auto staged = stage_welcome(bob.ctx(), std::get<Welcome>(msg.body), settings().join).value();
  (void)join_group(bob.ctx(), std::move(staged)).value();
}

// Times `op` and then one derivation; `prepare` runs untimed before each.
void beside_key_derivation(benchmark::State& state, const std::function<void()>& prepare,
                           const std::function<void()>& op) {
  // One fixed salt and passphrase make every derivation do the same work.
  const Bytes salt(STORE_SALT_LEN, 0x5a);
  double op_seconds = 0, kdf_seconds = 0;
  for (auto _ : state) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    op();
    const auto t1 = std::chrono::steady_clock::now();
    auto key = derive_store_key("correct horse battery staple", salt, DEFAULT_KDF);
    const auto t2 = std::chrono::steady_clock::now();
    if (!key) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key);
    const double op_time = std::chrono::duration<double>(t1 - t0).count();
    op_seconds += op_time;
    kdf_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(op_time);
  }
  // The share is total op time over total derivation time; with no derivation time, no counter is
  // set.
  if (kdf_seconds > 0) state.counters["of_key_derivation"] = op_seconds / kdf_seconds;
}

void BM_TwentyKeyPackages(benchmark::State& state) {
  Account bob("bob");
  // Each iteration publishes 20 packages, and every one is stored, so bob's storage grows with
  // each iteration.
  beside_key_derivation(state, [] {}, [&] {
    for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(bob.publish());
  });
}

void BM_AddMemberWithWelcome(benchmark::State& state) {
  Account alice("alice"), bob("bob");
  Bytes group_id(16), kp;
  beside_key_derivation(
      state,
      [&] {
        // Prepare makes a new group and a new key package from bob for each iteration; only
        // add_bob, with its validation, commit, Welcome and merge, is timed.
        alice.rng.fill(group_id);
        (void)Group::create(alice.ctx(), group_id, settings(), alice.leaf(), alice.signer()).value();
        kp = bob.publish();
      },
      [&] { benchmark::DoNotOptimize(add_bob(alice, group_id, kp)); });
}

void BM_JoinFromWelcome(benchmark::State& state) {
  Account alice("alice"), bob("bob");
  Invitation inv;
  // All of invite runs untimed in prepare, so the timed part is bob staging and joining.
  beside_key_derivation(state, [&] { inv = invite(alice, bob); }, [&] { join(bob, inv.welcome); });
}

void BM_ApplicationMessageSentAndRead(benchmark::State& state) {
  Account alice("alice"), bob("bob");
  const Invitation inv = invite(alice, bob);
  join(bob, inv.welcome);
  const Bytes text(100, 'x');
  // Both groups are loaded from storage inside the timed part, so each iteration includes two
  // loads, one encryption of 100 bytes and one decryption.
  beside_key_derivation(state, [] {}, [&] {
    Group a = Group::load(alice.storage, inv.group_id).value().value();
    Bytes sent = serialize(a.create_application_message(alice.ctx(), text, alice.signer()).value()).value();
    Group b = Group::load(bob.storage, inv.group_id).value().value();
    auto got = b.process_message(bob.ctx(), deserialize<MlsMessage>(sent).value());
    if (!got) std::abort();
    benchmark::DoNotOptimize(got);
  });
}

BENCHMARK(BM_TwentyKeyPackages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AddMemberWithWelcome)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_JoinFromWelcome)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplicationMessageSentAndRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace lumafen::mls
