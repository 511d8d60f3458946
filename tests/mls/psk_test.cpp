/*
 * Checks derive_psk_secret against known answers and checks that the order of PSKs matters.
 * external_psk_id builds the encoded PreSharedKeyID of an external PSK from an id and a nonce. The
 * known-answer test pairs each encoded id with its key in file order before deriving.
 */
#include "mls/secrets/psk.h"

#include <gtest/gtest.h>

#include <vector>

#include "mls/wire/pre_shared_key_id.h"
#include "mls/support/suite_under_test.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;

// PreSharedKeyID of an external PSK.
Bytes external_psk_id(const Bytes& psk_id, const Bytes& nonce) {
  PreSharedKeyId id;
  id.psktype = PskType::external;
  id.psk_id = psk_id;
  id.psk_nonce = nonce;
  auto encoded = serialize(id);
  // Reports a failed encode but goes on with empty bytes, so the remaining checks still run.
  EXPECT_TRUE(encoded);
  return encoded.value_or(Bytes{});
}

TEST(PskSecret, MatchesKnownAnswersForZeroToTenPsks) {
  const auto file = testing::load_vector_file("psk_secret.cs1-3.json");
  ASSERT_EQ(file.size(), 22u);
  for (const auto& v : file) {
    const CipherSuite* suite = testing::suite_under_test(v.at("cipher_suite").get<std::uint16_t>());
    ASSERT_NE(suite, nullptr);
    std::vector<Bytes> ids, keys;
    for (const auto& p : v.at("psks")) {
      ids.push_back(external_psk_id(hex_field(p, "psk_id"), hex_field(p, "psk_nonce")));
      keys.push_back(hex_field(p, "psk"));
    }
    std::vector<PskInput> in;
    // Ids and keys are paired by index, keeping the order in which the file lists them.
    for (std::size_t i = 0; i < ids.size(); ++i) in.push_back({ids[i], keys[i]});
    // Tags failures with how many PSKs the entry holds.
    SCOPED_TRACE(std::to_string(in.size()) + " PSKs");
    auto secret = derive_psk_secret(*suite, in);
    ASSERT_TRUE(secret);
    EXPECT_EQ(to_bytes(secret->view()), hex_field(v, "psk_secret"));
  }
}

TEST(PskSecret, OrderMatters) {
  const CipherSuite& s = *testing::suite_under_test(3);
  const Bytes a = external_psk_id(Bytes{1}, Bytes(32, 1)), b = external_psk_id(Bytes{2}, Bytes(32, 2));
  const Bytes ka(32, 0xaa), kb(32, 0xbb);
  const PskInput ab[] = {{a, ka}, {b, kb}}, ba[] = {{b, kb}, {a, ka}};
  auto x = derive_psk_secret(s, ab), y = derive_psk_secret(s, ba);
  ASSERT_TRUE(x && y);
  // The same two PSKs give different secrets when swapped, so the derivation depends on list
  // order.
  EXPECT_NE(to_bytes(x->view()), to_bytes(y->view()));
}

}  // namespace
}  // namespace lumafen::mls
