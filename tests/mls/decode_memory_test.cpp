// What decoding a hostile input of 1 MiB can make this process hold. The
// program counts every allocation through operator new (at the size the
// allocator hands out) and compares the peak during each decode with the
// memory held before it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "common/hex.h"
#include "mls/tree/node.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/wire/extension.h"
#include "mls/wire/group_secrets.h"
#include "mls/wire/mls_message.h"
#include "mls/wire/private_message_content.h"

namespace {

std::atomic<std::size_t> held_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = held_bytes += malloc_usable_size(p);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  held_bytes -= malloc_usable_size(p);
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace lumafen::mls {
namespace {

constexpr std::size_t input_size = std::size_t{1} << 20;
constexpr std::size_t peak_limit = 64'000'000;

Bytes h(std::string_view hex) { return *hex_decode(hex); }

Bytes cat(std::initializer_list<BytesView> parts) {
  Bytes out;
  for (BytesView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes vec(BytesView body) {
  Writer w;
  EXPECT_TRUE(w.varint_bytes(body));
  return w.take();
}

Bytes repeat(BytesView item, std::size_t n) {
  Bytes out;
  out.reserve(item.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), item.begin(), item.end());
  return out;
}

// A message of as many repeated items as fit in input_size.
Bytes fill(const std::function<Bytes(std::size_t)>& make) {
  const std::size_t base = make(0).size();
  const std::size_t item = make(100).size() - make(99).size();
  std::size_t n = (input_size - base) / item;
  Bytes out = make(n);
  // Longer length prefixes take a few bytes that the first item did not.
  while (out.size() > input_size) out = make(n -= (out.size() - input_size + item - 1) / item);
  return out;
}

// Update leaves with every field as short as it can be, or of one byte (one
// item for the lists).
const Bytes tiny_leaf = h("0000" "000100" "0000000000" "02" "00" "00");
const Bytes small_leaf = h("01aa01bb" "000101cc" "020001020001020001020001020001" "02" "030001" "00" "01dd");

Bytes public_commit(BytesView proposals, BytesView path = h("00")) {
  // mls10, public message, group id, epoch, member 0, no authenticated data, a commit
  return cat({h("00010001" "00" "0000000000000000" "0100000000" "00" "03"), vec(proposals), path,
              h("00" "00" "00")});  // signature, confirmation tag, membership tag
}

Bytes group_info(BytesView extensions, BytesView context_extensions = {}) {
  // mls10, group info, then a group context with suite 1
  return cat({h("00010004" "0001" "0001" "00" "0000000000000000" "00" "00"), vec(context_extensions), vec(extensions),
              h("00" "00000000" "00")});  // confirmation tag, signer, signature
}

Bytes extension(std::uint16_t type, BytesView data) {
  Writer w;
  w.u16(type);
  EXPECT_TRUE(w.varint_bytes(data));
  return w.take();
}

Bytes key_package(BytesView leaf) {
  return cat({h("00010005" "0001" "0001" "00"), leaf, h("00" "00")});
}

Bytes leaf_with(BytesView credential, BytesView capabilities) {
  return cat({h("0000"), credential, capabilities, h("02" "00" "00")});
}

// Nodes of a ratchet tree: a leaf of `pad` signature bytes first (so that a
// short tree can fill the input), `blanks` blank nodes, and a parent last.
Bytes padded_tree(std::size_t pad, std::size_t blanks) {
  Bytes leaf = cat({h("0101"), tiny_leaf});
  leaf.pop_back();
  leaf = cat({leaf, vec(Bytes(pad, 0x5a))});
  return cat({leaf, Bytes(blanks, 0), h("0102" "000000")});
}

struct Outcome {
  bool decoded = false;
  std::string error;
};

// A received message as the group would take it apart: the message, and the
// known extensions of a GroupInfo with the tree built from its nodes.
Outcome take_message(BytesView in) {
  auto msg = deserialize<MlsMessage>(in);
  if (!msg) return {false, msg.error().message};
  auto* info = std::get_if<GroupInfo>(&msg->body);
  if (info == nullptr) return {true, {}};
  std::vector<ExternalSenders> senders;
  std::vector<RatchetTree> trees;
  for (const ExtensionList* list : {&info->group_context.extensions, &info->extensions}) {
    for (const Extension& ext : *list) {
      if (ext.extension_type == ExtensionType::external_senders) {
        auto body = extension_body<ExternalSenders>(ext);
        if (!body) return {false, body.error().message};
        senders.push_back(std::move(*body));
      } else if (ext.extension_type == ExtensionType::ratchet_tree) {
        auto body = extension_body<RatchetTreeExtension>(ext);
        if (!body) return {false, body.error().message};
        auto tree = RatchetTree::from_extension(*body);
        if (!tree) return {false, tree.error().message};
        trees.push_back(std::move(*tree));
      }
    }
  }
  return {true, {}};
}

Outcome take_tree(BytesView in) {
  auto tree = RatchetTree::deserialize(in);
  return tree ? Outcome{true, {}} : Outcome{false, tree.error().message};
}

Outcome take_private_commit(BytesView in) {
  auto content = decode_private_message_content(in, ContentType::commit);
  return content ? Outcome{true, {}} : Outcome{false, content.error().message};
}

Outcome take_group_secrets(BytesView in) {
  auto secrets = deserialize<GroupSecrets>(in);
  return secrets ? Outcome{true, {}} : Outcome{false, secrets.error().message};
}

struct Case {
  const char* what;
  std::function<Bytes(std::size_t)> make;
  std::function<Outcome(BytesView)> take = take_message;
};

// Items that are short on the wire and large in memory, each filling a whole
// input; and a tree that just fits the decoder's budget, padded to the full
// input so that the budget is as large as it gets.
const std::vector<Case>& worst_cases() {
  static const std::vector<Case> cases = {
      {"commit of empty proposal references",
       [](std::size_t n) { return public_commit(repeat(h("0200"), n)); }},
      {"commit of one-byte proposal references",
       [](std::size_t n) { return public_commit(repeat(h("0201aa"), n)); }},
      {"commit of empty external inits", [](std::size_t n) { return public_commit(repeat(h("01" "0006" "00"), n)); }},
      {"commit of adds of small key packages",
       [](std::size_t n) {
         return public_commit(repeat(cat({h("01" "0001"), h("0001" "0001" "01ee"), small_leaf, h("00" "01ff")}), n));
       }},
      {"commit with a path of empty nodes",
       [](std::size_t n) { return public_commit({}, cat({h("01"), tiny_leaf, vec(repeat(h("0000"), n))})); }},
      {"commit with a path node of empty ciphertexts",
       [](std::size_t n) {
         return public_commit({}, cat({h("01"), tiny_leaf, vec(cat({h("00"), vec(repeat(h("0000"), n))}))}));
       }},
      {"private commit of empty proposal references",
       [](std::size_t n) { return cat({vec(repeat(h("0200"), n)), h("00" "00" "00")}); }, take_private_commit},
      {"group secrets of empty pre-shared key ids",
       [](std::size_t n) { return cat({h("00" "00"), vec(repeat(h("01" "00" "00"), n))}); }, take_group_secrets},
      {"welcome of empty group secrets",
       [](std::size_t n) { return cat({h("00010003" "0001"), vec(repeat(h("000000"), n)), h("00")}); }},
      {"group info of empty extensions", [](std::size_t n) { return group_info(repeat(h("0000" "00"), n)); }},
      {"group info with external senders",
       [](std::size_t n) { return group_info({}, extension(5, vec(repeat(h("00" "0001" "00"), n)))); }},
      {"group info with a tree of blank nodes",
       [](std::size_t n) {
         return group_info(
             extension(2, vec(cat({h("0101"), tiny_leaf, repeat(h("00"), 2 * n + 1), h("0101"), tiny_leaf}))));
       }},
      {"group info with a tree of empty parents",
       [](std::size_t n) {
         return group_info(extension(2, vec(cat({repeat(h("00" "0102000000"), n), h("0101"), tiny_leaf}))));
       }},
      {"group info with a tree of small leaves",
       [](std::size_t n) {
         const Bytes pair = cat({h("00" "0101"), small_leaf});  // a blank parent, then a leaf
         return group_info(extension(2, vec(cat({h("0101"), small_leaf, repeat(pair, n)}))));
       }},
      {"group info with a padded tree at the budget's edge",
       [](std::size_t n) { return group_info(extension(2, vec(padded_tree(n, 32766)))); }},
      {"padded tree at the budget's edge, deserialized alone", [](std::size_t n) { return vec(padded_tree(n, 32766)); },
       take_tree},
      {"key package with long capability lists",
       [](std::size_t n) {
         const Bytes list = vec(repeat(h("0001"), n));
         return key_package(leaf_with(h("000100"), cat({list, list, list, list, list})));
       }},
      {"key package with empty certificates",
       [](std::size_t n) {
         return key_package(leaf_with(cat({h("0002"), vec(repeat(h("00"), n))}), h("0000000000")));
       }},
      {"key package with one-byte certificates",
       [](std::size_t n) {
         return key_package(leaf_with(cat({h("0002"), vec(repeat(h("01aa"), n))}), h("0000000000")));
       }},
  };
  return cases;
}

TEST(MlsDecodeMemory, NoInputOfOneMebibyteHoldsMoreThan64Megabytes) {
  for (const Case& c : worst_cases()) {
    const Bytes in = fill(c.make);
    ASSERT_LE(in.size(), input_size) << c.what;
    ASSERT_GT(in.size(), input_size - 64) << c.what;
    const std::size_t before = held_bytes.load();
    peak_bytes = before;
    const Outcome out = c.take(in);
    const std::size_t peak = peak_bytes.load() - before;
    EXPECT_LT(peak, peak_limit) << c.what;
    ::testing::Test::RecordProperty(c.what, std::to_string(peak) + (out.decoded ? " decoded" : " " + out.error));
  }
}

// The budget refuses only what is out of proportion to its input: the tree
// at its edge is built, and messages of ordinary density decode.
TEST(MlsDecodeMemory, InputsWithinTheBudgetStillDecode) {
  EXPECT_TRUE(take_message(fill([](std::size_t n) {
                return group_info(extension(2, vec(padded_tree(n, 32766))));
              })).decoded);
  // Any tree of 2048 nodes, however sparse, and 2048 full proposal references.
  EXPECT_TRUE(RatchetTree::deserialize(vec(padded_tree(0, 2046))).has_value());
  EXPECT_TRUE(take_message(public_commit(repeat(cat({h("0220"), Bytes(32, 0x11)}), 2048))).decoded);
  // Adds of key packages with keys and a signature of their real sizes.
  const Bytes leaf = cat({vec(Bytes(1216, 0xe1)), vec(Bytes(32, 0x51)), h("0001"), vec(Bytes(16, 0x1d)),
                          h("0201" "0002004d" "00" "00" "020001" "01"), Bytes(16, 0), h("00"), vec(Bytes(64, 0x55))});
  const Bytes add = cat({h("01" "0001" "0001" "004d"), vec(Bytes(1216, 0x1e)), leaf, h("00"), vec(Bytes(64, 0x5f))});
  const Bytes commit = fill([&](std::size_t n) { return public_commit(repeat(add, n)); });
  const Outcome out = take_message(commit);
  EXPECT_TRUE(out.decoded) << out.error;
}

}  // namespace
}  // namespace lumafen::mls
