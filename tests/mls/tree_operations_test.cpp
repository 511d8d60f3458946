/*
 * Replays the tree-operation vectors: each entry gives a serialized ratchet tree with its tree
 * hash, and one proposal with its sender. The tree is decoded and its hash checked, then the
 * proposal is applied through apply. The changed tree must serialize to the expected bytes and
 * hash to the expected value.
 */
#include <gtest/gtest.h>

#include "crypto/cipher_suite.h"
#include "mls/wire/proposal.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/support/vector_json.h"
#include "mls/tree/tree_hash.h"

namespace lumafen::mls {
namespace {

// Add appends the key package's leaf, ignores the sender and cannot fail; Update replaces the
// sender's own leaf; Remove blanks the named leaf; every other proposal kind fails as invalid.
Status apply(RatchetTree& tree, const Proposal& proposal, std::uint32_t sender) {
  if (const auto* add = std::get_if<Add>(&proposal.value)) {
    tree.add_leaf(add->key_package.leaf_node);
    return ok();
  }
  if (const auto* update = std::get_if<Update>(&proposal.value)) return tree.update_leaf(sender, update->leaf_node);
  if (const auto* remove = std::get_if<Remove>(&proposal.value)) return tree.remove_leaf(remove->removed);
  return fail(Errc::invalid, "not a tree proposal");
}

TEST(TreeOperationsVectors, ApplyProposal) {
  const auto file = testing::load_vector_file("tree-operations.json");
  ASSERT_EQ(file.size(), 5u);
  for (std::size_t k = 0; k < file.size(); ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    const auto& v = file[k];
    const CipherSuite* suite = find_cipher_suite(v.at("cipher_suite").get<std::uint16_t>());
    ASSERT_NE(suite, nullptr);
    auto tree = RatchetTree::deserialize(testing::hex_field(v, "tree_before"));
    ASSERT_TRUE(tree.has_value()) << tree.error().message;
    // Checking the hash before any change shows that the decoded tree matches the vector before
    // the proposal is applied.
    EXPECT_EQ(root_tree_hash(*suite, *tree).value(), testing::hex_field(v, "tree_hash_before"));
    const auto proposal = deserialize<Proposal>(testing::hex_field(v, "proposal"));
    ASSERT_TRUE(proposal.has_value()) << proposal.error().message;
    ASSERT_TRUE(apply(*tree, *proposal, v.at("proposal_sender").get<std::uint32_t>()).has_value());
    EXPECT_EQ(hex_encode(tree->serialize().value()), v.at("tree_after").get<std::string>());
    EXPECT_EQ(root_tree_hash(*suite, *tree).value(), testing::hex_field(v, "tree_hash_after"));
  }
}

}  // namespace
}  // namespace lumafen::mls
