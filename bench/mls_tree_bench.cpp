// Ratchet tree costs at 1000 members on suite 0x0003: the tree hash from
// nothing and after one leaf changed, and an UpdatePath created and applied,
// both in a tree whose parents are all set and in one whose parents are blank
// (every leaf freshly added).
#include <benchmark/benchmark.h>

#include "crypto/cipher_suite.h"
#include "crypto/random.h"
#include "mls/tree/tree_hash.h"
#include "mls/tree/treekem.h"

namespace lumafen::mls {
namespace {

// Every tree built here has this many leaves.
constexpr std::uint32_t kMembers = 1000;

const CipherSuite& suite() { return *find_cipher_suite(3); }

// leaf_keys and signature_keys are indexed by leaf, while parent_keys is keyed by node index, and
// only parents that were given a key appear in it.
struct Group {
  RatchetTree tree;
  std::vector<SecretBytes> leaf_keys;
  std::vector<SecretBytes> signature_keys;
  std::map<std::uint32_t, SecretBytes> parent_keys;
  GroupContext context;
};

// Each leaf gets a fresh HPKE key pair and signing key; every leaf carries the same 64 bytes of
// 0x5a in its signature field.
Group make_group(bool parents_set) {
  OsRandom rng;
  Group g;
  g.context.cipher_suite = 3;
  g.context.group_id = to_bytes(as_bytes("bench group"));
  for (std::uint32_t i = 0; i < kMembers; ++i) {
    auto enc = suite().hpke_generate_key_pair(rng).value();
    Bytes seed(32);
    rng.fill(seed);
    auto sig = suite().signature_key_from_seed(seed).value();
    LeafNode leaf;
    leaf.encryption_key = enc.public_key;
    leaf.signature_key = sig.public_key;
    leaf.credential = Credential::basic(as_bytes("member " + std::to_string(i)));
    leaf.capabilities.versions = {ProtocolVersion::mls10};
    leaf.capabilities.cipher_suites = {3};
    leaf.capabilities.credentials = {CredentialType::basic};
    leaf.signature = Bytes(64, 0x5a);
    if (i == 0)
      g.tree = RatchetTree::with_first_leaf(std::move(leaf));
    else
      g.tree.add_leaf(std::move(leaf));
    g.leaf_keys.push_back(std::move(enc.private_key));
    g.signature_keys.push_back(std::move(sig.private_key));
  }
  if (parents_set) {
    // Parent nodes sit at odd indices, with leaf i at node 2i (as private_of uses). A parent whose
    // resolution is empty is skipped and left blank.
    for (std::uint32_t p = 1; p < g.tree.node_count(); p += 2) {
      if (g.tree.resolution(p).empty()) continue;
      SecretBytes secret(32);
      rng.fill(secret.span());
      auto kp = node_key_pair(suite(), secret).value();
      g.tree.set_parent(p, ParentNode{kp.public_key, {}, {}});
      g.parent_keys[p] = std::move(kp.private_key);
    }
  }
  return g;
}

// private_of gives one member the private keys it would hold: its leaf key at node 2*leaf, plus
// the key of each parent on its direct path that has one. In the blank tree, that is only the leaf
// key.
PrivateTree private_of(const Group& g, std::uint32_t leaf) {
  PrivateTree mine;
  mine.leaf_index = leaf;
  mine.keys[2 * leaf] = g.leaf_keys[leaf];
  for (std::uint32_t n : g.tree.direct_path(leaf))
    if (auto it = g.parent_keys.find(n); it != g.parent_keys.end()) mine.keys[n] = it->second;
  return mine;
}

void BM_TreeHashFromNothing(benchmark::State& state) {
  const Group g = make_group(true);
  // The tree is serialized once; each iteration rebuilds it from that extension, untimed, so no
  // hash state carries over from one iteration to the next.
  const auto ext = g.tree.to_extension();
  for (auto _ : state) {
    state.PauseTiming();
    RatchetTree tree = RatchetTree::from_extension(ext).value();
    state.ResumeTiming();
    benchmark::DoNotOptimize(root_tree_hash(suite(), tree).value());
  }
}
BENCHMARK(BM_TreeHashFromNothing)->Unit(benchmark::kMicrosecond);

void BM_TreeHashAfterOneLeaf(benchmark::State& state) {
  Group g = make_group(true);
  (void)root_tree_hash(suite(), g.tree).value();
  LeafNode leaf = *g.tree.leaf(500);
  for (auto _ : state) {
    // Flipping one signature bit makes every set_leaf a real change, alternating between two
    // values.
    leaf.signature[0] ^= 1;
    g.tree.set_leaf(500, leaf);
    benchmark::DoNotOptimize(root_tree_hash(suite(), g.tree).value());
  }
}
BENCHMARK(BM_TreeHashAfterOneLeaf)->Unit(benchmark::kMicrosecond);

void BM_UpdatePathCreate(benchmark::State& state) {
  // The argument selects the tree: 1 for parents all set, 0 for blank parents.
  const Group g = make_group(state.range(0) != 0);
  (void)root_tree_hash(suite(), g.tree).value();
  OsRandom rng;
  const std::uint32_t sender = kMembers - 1;
  for (auto _ : state) {
    state.PauseTiming();
    // create_update_path gets fresh copies of the tree and private state each time, so every
    // iteration starts from the same group.
    RatchetTree tree = g.tree;
    PrivateTree mine = private_of(g, sender);
    state.ResumeTiming();
    auto created = create_update_path(suite(), tree, mine, *g.tree.leaf(sender), g.signature_keys[sender], g.context,
                                      {}, rng);
    benchmark::DoNotOptimize(created.value());
  }
}
BENCHMARK(BM_UpdatePathCreate)->ArgName("parents_set")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_UpdatePathApply(benchmark::State& state) {
  const Group g = make_group(state.range(0) != 0);
  (void)root_tree_hash(suite(), g.tree).value();
  OsRandom rng;
  const std::uint32_t sender = kMembers - 1;
  RatchetTree sender_tree = g.tree;
  PrivateTree sender_private = private_of(g, sender);
  // The path is created once by the last leaf. Each iteration applies it as leaf 0, at the
  // opposite end of the tree, to a fresh copy.
  const auto created = create_update_path(suite(), sender_tree, sender_private, *g.tree.leaf(sender),
                                          g.signature_keys[sender], g.context, {}, rng)
                           .value();
  for (auto _ : state) {
    state.PauseTiming();
    RatchetTree tree = g.tree;
    PrivateTree mine = private_of(g, 0);
    state.ResumeTiming();
    auto applied = apply_update_path(suite(), tree, mine, sender, created.path, g.context, {});
    benchmark::DoNotOptimize(applied.value());
  }
}
BENCHMARK(BM_UpdatePathApply)->ArgName("parents_set")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumafen::mls
