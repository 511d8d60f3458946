/*
 * Checks ML-KEM-768 against ACVP vectors for key generation, encapsulation and decapsulation.
 * Further files cover the strcmp trap, a seed whose matrix needs extra XOF output, and keys with
 * out-of-range coefficients. The last tests check the round trip, implicit rejection with both the
 * expanded key and the seed form, and refusal of wrong lengths and of a tampered decapsulation
 * key.
 */
#include <gtest/gtest.h>

#include "crypto/mlkem768.h"
#include "support/kem_vectors.h"

namespace lumafen {
namespace {

using test::hex_field;
using test::load_assignments;
using test::load_json;

TEST(MlKem768, AcvpKeyGen) {
  const auto j = load_json("mlkem/acvp-ML-KEM-768-keyGen.json");
  int n = 0;
  for (const auto& group : j.at("testGroups")) {
    for (const auto& t : group.at("tests")) {
      SCOPED_TRACE(t.at("tcId").get<int>());
      auto kp = mlkem768::key_gen_internal(hex_field(t, "d"), hex_field(t, "z"));
      ASSERT_TRUE(kp);
      EXPECT_EQ(kp->encapsulation_key, hex_field(t, "ek"));
      EXPECT_EQ(to_bytes(kp->decapsulation_key.view()), hex_field(t, "dk"));
      // Generated keys must also pass both validity checks.
      EXPECT_TRUE(mlkem768::encapsulation_key_valid(kp->encapsulation_key));
      EXPECT_TRUE(mlkem768::decapsulation_key_valid(kp->decapsulation_key));
      ++n;
    }
  }
  // Pins the case count so a truncated file fails.
  EXPECT_EQ(n, 25);
}

TEST(MlKem768, AcvpEncapDecap) {
  const auto j = load_json("mlkem/acvp-ML-KEM-768-encapDecap.json");
  int encaps = 0, decaps = 0;
  for (const auto& group : j.at("testGroups")) {
    // The group's function decides the direction: decapsulation groups hold one dk for the whole
    // group, while encapsulation tests carry their own ek and m.
    const bool is_decaps = group.at("function") == "decapsulation";
    for (const auto& t : group.at("tests")) {
      SCOPED_TRACE(t.at("tcId").get<int>());
      const Bytes c = hex_field(t, "c"), k = hex_field(t, "k");
      if (is_decaps) {
        auto got = mlkem768::decaps(hex_field(group, "dk"), c);
        ASSERT_TRUE(got);
        EXPECT_EQ(to_bytes(got->view()), k);
        ++decaps;
      } else {
        auto got = mlkem768::encaps_internal(hex_field(t, "ek"), hex_field(t, "m"));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->ciphertext, c);
        EXPECT_EQ(to_bytes(got->shared_secret.view()), k);
        ++encaps;
      }
    }
  }
  // Pins both counts so a group that is dropped or misread fails.
  EXPECT_EQ(encaps, 25);
  EXPECT_EQ(decaps, 10);
}

// The re-encryption agrees with c up to a zero byte: a strcmp-style compare
// would accept it, the right answer is the rejection key.
TEST(MlKem768, StrcmpCiphertextIsRejected) {
  auto v = load_assignments("mlkem/cctv-strcmp-ML-KEM-768.txt");
  // Succeeds and returns the implicit-rejection key, K in the file, rather than an error.
  auto got = mlkem768::decaps(v.at("dk"), v.at("c"));
  ASSERT_TRUE(got);
  EXPECT_EQ(to_bytes(got->view()), v.at("K"));
}

// A seed whose matrix expansion needs more than the first three SHAKE128 blocks.
TEST(MlKem768, UnluckySampleNeedsMoreXofOutput) {
  auto v = load_assignments("mlkem/cctv-unluckysample-ML-KEM-768.fips203-final.txt");
  auto kp = mlkem768::key_gen_internal(v.at("d"), v.at("z"));
  ASSERT_TRUE(kp);
  EXPECT_EQ(kp->encapsulation_key, v.at("ek"));
  EXPECT_EQ(to_bytes(kp->decapsulation_key.view()), v.at("dk"));
  auto enc = mlkem768::encaps_internal(v.at("ek"), v.at("m"));
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->ciphertext, v.at("c"));
  EXPECT_EQ(to_bytes(enc->shared_secret.view()), v.at("K"));
  auto dec = mlkem768::decaps(v.at("dk"), v.at("c"));
  ASSERT_TRUE(dec);
  EXPECT_EQ(to_bytes(dec->view()), v.at("K"));
}

// Every key has one coefficient in q..4095.
TEST(MlKem768, ModulusCheckRefusesOutOfRangeKeys) {
  // One hex encapsulation key per line; blank lines are skipped.
  std::istringstream in(test::read_data_file("mlkem/cctv-modulus-ML-KEM-768.txt"));
  std::string line;
  int n = 0;
  const Bytes m(32, 7);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const Bytes ek = test::unhex(line);
    ASSERT_EQ(ek.size(), mlkem768::kEncapsulationKeySize);
    EXPECT_FALSE(mlkem768::encapsulation_key_valid(ek)) << n;
    // Only the first three keys also go through encaps_internal, which must refuse them too.
    if (n < 3) {
      EXPECT_FALSE(mlkem768::encaps_internal(ek, m)) << n;
    }
    ++n;
  }
  // Pins the key count so a short file fails.
  EXPECT_EQ(n, 780);
}

TEST(MlKem768, RoundTripAndImplicitRejection) {
  const Bytes d(32, 1), z(32, 2), m(32, 3);
  auto kp = mlkem768::key_gen_internal(d, z);
  ASSERT_TRUE(kp);
  auto enc = mlkem768::encaps_internal(kp->encapsulation_key, m);
  ASSERT_TRUE(enc);
  auto dec = mlkem768::decaps(kp->decapsulation_key, enc->ciphertext);
  ASSERT_TRUE(dec);
  EXPECT_EQ(to_bytes(dec->view()), to_bytes(enc->shared_secret.view()));
  // decaps_from_seed rebuilds the key from d and z and must agree with the expanded key.
  auto seeded = mlkem768::decaps_from_seed(d, z, enc->ciphertext);
  ASSERT_TRUE(seeded);
  EXPECT_EQ(to_bytes(seeded->view()), to_bytes(enc->shared_secret.view()));

  // A flipped bit in either part of c gives J(z || c), the same for both forms of key.
  for (std::size_t pos : {std::size_t{0}, mlkem768::kCiphertextSize - 1}) {
    Bytes bad = enc->ciphertext;
    bad[pos] ^= 0x10;
    auto rej = mlkem768::decaps(kp->decapsulation_key, bad);
    auto rej_seed = mlkem768::decaps_from_seed(d, z, bad);
    ASSERT_TRUE(rej && rej_seed);
    // The rejection key differs from the real secret, yet both key forms must give the same one.
    EXPECT_NE(to_bytes(rej->view()), to_bytes(enc->shared_secret.view()));
    EXPECT_EQ(to_bytes(rej->view()), to_bytes(rej_seed->view()));
  }
}

TEST(MlKem768, RefusesMalformedInputs) {
  auto kp = mlkem768::key_gen_internal(Bytes(32, 1), Bytes(32, 2));
  ASSERT_TRUE(kp);
  const Bytes ek = kp->encapsulation_key;
  Bytes dk = to_bytes(kp->decapsulation_key.view());
  // Each call changes one length by a byte: a 31-byte d, a 1183-byte ek, a 33-byte m, a 1087-byte
  // c, a 2399-byte dk.
  EXPECT_FALSE(mlkem768::key_gen_internal(Bytes(31, 1), Bytes(32, 2)));
  EXPECT_FALSE(mlkem768::encaps_internal(BytesView(ek).first(1183), Bytes(32, 3)));
  EXPECT_FALSE(mlkem768::encaps_internal(ek, Bytes(33, 3)));
  EXPECT_FALSE(mlkem768::decaps(dk, Bytes(1087, 0)));
  EXPECT_FALSE(mlkem768::decaps(BytesView(dk).first(2399), Bytes(1088, 0)));
  // The hash of the embedded encapsulation key no longer matches.
  dk[1152 + 5] ^= 1;
  EXPECT_FALSE(mlkem768::decapsulation_key_valid(dk));
  // A key that fails validation is refused outright, with no rejection key returned.
  EXPECT_FALSE(mlkem768::decaps(dk, Bytes(1088, 0)));
}

}  // namespace
}  // namespace lumafen
