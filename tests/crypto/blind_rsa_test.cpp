/*
 * Tests the blind RSA client steps, blind or blind_with, then finalize and verify, against a
 * published RFC 9474 vector and against OpenSSL keys and bignum arithmetic. It also feeds crafted
 * keys and answers that must be refused with a given message. blind yields the blinded message and
 * the inverse that finalize needs. The issuer's answer is made here with the private key, either
 * by rsa_private_op or by a raw modular power, and finalize unblinds it and checks the resulting
 * PSS signature.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "common/hex.h"
#include "crypto/bignum.h"
#include "crypto/hash.h"
#include "crypto/blind_rsa.h"
#include "crypto/random.h"
#include "crypto/rsa_pss.h"
#include "crypto/support/rsa_fixtures.h"
#include "testlib/vector_files.h"

namespace lumafen {
namespace {

using namespace test;

// Reads a hex string field of a vector; the dereference assumes the hex is well formed.
Bytes h(const nlohmann::json& v) { return *hex_decode(v.get<std::string>()); }

// Loads the vector file afresh on every call and picks entry i.
nlohmann::json rfc_vector(std::size_t i) { return load_json("blindrsa/rfc9474-test-vectors.json").at(i); }

// r from the vector's inverse: r = inv^-1 mod n.
Bytes blinding_factor(BytesView inv, BytesView n) {
  // Recovers r by inverting the vector's inverse mod n, then pads r to the modulus length so
  // blind_with gets a k-byte factor.
  BnCtx ctx(BN_CTX_new());
  Bn i = bn_from(inv), m = bn_from(n), r = bn_new();
  EXPECT_TRUE(BN_mod_inverse(r.get(), i.get(), m.get(), ctx.get()));
  return *bn_to(r.get(), n.size());
}

// A replayable stream: SHA-256 of a seed and a counter.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint8_t seed) : seed_(seed) {}
  // block_ starts empty and used_ starts at 0, so the first byte computes block 0. Each 32-byte
  // digest of the seed and big-endian counter is used up before the counter moves on, so two
  // streams with one seed match byte for byte.
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      if (used_ == block_.size()) {
        const std::uint8_t in[5] = {seed_, static_cast<std::uint8_t>(counter_ >> 24),
                                    static_cast<std::uint8_t>(counter_ >> 16), static_cast<std::uint8_t>(counter_ >> 8),
                                    static_cast<std::uint8_t>(counter_)};
        ++counter_;
        block_ = sha256(in);
        used_ = 0;
      }
      b = block_[used_++];
    }
  }

 private:
  std::uint8_t seed_;
  std::uint32_t counter_ = 0;
  Bytes block_;
  std::size_t used_ = 0;
};

TEST(BlindRsa, Rfc9474PssRandomizedVector) {
  const auto v = rfc_vector(0);
  ASSERT_EQ(v.at("name"), "RSABSSA-SHA384-PSS-Randomized");
  auto pk = parse_issuer_key_der(der::pkcs1(h(v["n"]), h(v["e"])));
  ASSERT_TRUE(pk);
  ASSERT_EQ(pk->modulus_bytes(), 512u);
  const Bytes prepared = concat({h(v["msg_prefix"]), h(v["msg"])});
  ASSERT_EQ(prepared, h(v["prepared_msg"]));

  // The modulus is 512 bytes, or 4096 bits, so the encoded message gets 4095 bits, one fewer than
  // the modulus.
  EXPECT_EQ(rsa_pss::encode(prepared, 4095, h(v["salt"])), h(v["encoded_msg"]));
  EXPECT_TRUE(rsa_pss::verify(prepared, h(v["encoded_msg"]), 4095));

  // With salt and r both taken from the vector, blinding is deterministic and must reproduce the
  // vector's blinded message and inverse.
  auto blinded = blind_rsa::blind_with(*pk, prepared, h(v["salt"]), blinding_factor(h(v["inv"]), h(v["n"])));
  ASSERT_TRUE(blinded) << blinded.error().message;
  EXPECT_EQ(blinded->blinded_message, h(v["blinded_msg"]));
  EXPECT_EQ(to_bytes(blinded->inverse.view()), h(v["inv"]));

  auto sig = blind_rsa::finalize(*pk, prepared, h(v["blind_sig"]), *blinded);
  ASSERT_TRUE(sig) << sig.error().message;
  EXPECT_EQ(*sig, h(v["sig"]));
  EXPECT_TRUE(blind_rsa::verify(*pk, prepared, *sig));
  // The signature covers the prepared message, prefix included, so the bare message must fail.
  EXPECT_FALSE(blind_rsa::verify(*pk, h(v["msg"]), *sig));

  // The issuer's answer plus n still fits in 512 bytes here; it is the same
  // number mod n and must unblind to the same signature.
  Bn plus_n = bn_from(h(v["blind_sig"])), n = bn_from(h(v["n"]));
  ASSERT_TRUE(BN_add(plus_n.get(), plus_n.get(), n.get()));
  ASSERT_EQ(BN_num_bytes(plus_n.get()), 512);
  // finalize accepts a k-byte answer that is above n.
  auto again = blind_rsa::finalize(*pk, prepared, *bn_to(plus_n.get(), 512), *blinded);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, h(v["sig"]));
}

TEST(BlindRsa, RoundTripWithOpenSslKey) {
  const auto& key = test_rsa_2048();
  auto pk = parse_issuer_key_der(key.spki_der);
  ASSERT_TRUE(pk);
  OsRandom rng;
  Bytes prepared(blind_rsa::kRandomizerSize + 32);
  rng.fill(prepared);

  auto first = blind_rsa::blind(*pk, prepared, rng);
  auto second = blind_rsa::blind(*pk, prepared, rng);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->blinded_message.size(), 256u);
  EXPECT_EQ(first->inverse.size(), 256u);
  // Fresh randomness gives two different blindings of one message.
  EXPECT_NE(first->blinded_message, second->blinded_message);

  auto sig = blind_rsa::finalize(*pk, prepared, rsa_private_op(key, first->blinded_message), *first);
  ASSERT_TRUE(sig) << sig.error().message;
  EXPECT_EQ(sig->size(), 256u);
  EXPECT_TRUE(blind_rsa::verify(*pk, prepared, *sig));
  EXPECT_TRUE(openssl_pss_verify(key, prepared, *sig));
  // The other blinding of the same message unblinds to a different, equally valid signature.
  auto sig2 = blind_rsa::finalize(*pk, prepared, rsa_private_op(key, second->blinded_message), *second);
  ASSERT_TRUE(sig2);
  // Equal encodings would give equal signatures, so differing signatures show that blind also
  // draws a fresh salt, not only a fresh r.
  EXPECT_NE(*sig, *sig2);
  EXPECT_TRUE(openssl_pss_verify(key, prepared, *sig2));
}

// The blinded message is m * r^e mod n and the inverse is r^-1 mod n, for
// short and long exponents alike, against OpenSSL's own arithmetic.
TEST(BlindRsa, BlindingArithmeticForEveryExponentShape) {
  const auto& key = test_rsa_2048();
  const Bytes prepared(64, 0x17);
  const Bytes salt(blind_rsa::kSaltSize, 0x5c);
  Bytes long_exponent(256, 0xa5);
  long_exponent.back() |= 1;
  // Exponents range from one byte up to 256 bytes, including 65537, a five-byte value and e = 1,
  // and blind_with must raise r to each of them.
  const std::vector<Bytes> exponents = {{0x01}, {0x03}, {0x11}, {0x01, 0x00, 0x01}, {0x01, 0x00, 0x00, 0x00, 0x0f},
                                        long_exponent};
  BnCtx ctx(BN_CTX_new());
  Bn n = bn_from(key.n);
  for (const Bytes& e : exponents) {
    for (std::uint8_t seed = 1; seed <= 3; ++seed) {
      Bytes r_bytes(256, seed);
      r_bytes[0] = 0x3c;  // below n
      auto got = blind_rsa::blind_with(RsaPublicKey{key.n, e}, prepared, salt, r_bytes);
      ASSERT_TRUE(got) << got.error().message;
      // The encoding is rebuilt with the same salt and modBits - 1 bits, to form the expected z =
      // m * r^e mod n.
      auto em = rsa_pss::encode(prepared, static_cast<std::size_t>(BN_num_bits(n.get())) - 1, salt);
      ASSERT_TRUE(em);
      Bn m = bn_from(*em), r = bn_from(r_bytes), eb = bn_from(e), want = bn_new(), one = bn_new();
      ASSERT_TRUE(BN_mod_exp(want.get(), r.get(), eb.get(), n.get(), ctx.get()));
      ASSERT_TRUE(BN_mod_mul(want.get(), want.get(), m.get(), n.get(), ctx.get()));
      EXPECT_EQ(got->blinded_message, *bn_to(want.get(), 256)) << "exponent of " << e.size() << " bytes";
      Bn inv = bn_from(got->inverse.view());
      ASSERT_TRUE(BN_mod_mul(one.get(), inv.get(), r.get(), n.get(), ctx.get()));
      // inv * r must be 1 mod n for the inverse to undo the blinding.
      EXPECT_TRUE(BN_is_one(one.get()));
    }
  }
}

// Keys whose modulus ends inside a 64-bit word, made from two primes here.
TEST(BlindRsa, RoundTripsOnKeysOfOddSizes) {
  BnCtx ctx(BN_CTX_new());
  // 2056 and 2180 bits are not multiples of 64, so the top 64-bit word of n is only partly filled.
  for (int bits : {2056, 2180}) {
    Bn p = bn_new(), q = bn_new(), n = bn_new(), phi = bn_new(), d = bn_new(), p1 = bn_new(), q1 = bn_new();
    Bn e = bn_new();
    ASSERT_TRUE(BN_set_word(e.get(), 65537));
    do {
      ASSERT_TRUE(BN_generate_prime_ex(p.get(), bits / 2, 0, nullptr, nullptr, nullptr));
      ASSERT_TRUE(BN_generate_prime_ex(q.get(), bits - bits / 2, 0, nullptr, nullptr, nullptr));
      ASSERT_TRUE(BN_mul(n.get(), p.get(), q.get(), ctx.get()));
      ASSERT_TRUE(BN_sub(p1.get(), p.get(), BN_value_one()) && BN_sub(q1.get(), q.get(), BN_value_one()));
      ASSERT_TRUE(BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()));
    } while (BN_num_bits(n.get()) != bits || !BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()));
    const std::size_t k = static_cast<std::size_t>(BN_num_bytes(n.get()));
    const RsaPublicKey pk{*bn_to(n.get(), k), {0x01, 0x00, 0x01}};
    OsRandom rng;
    Bytes prepared(blind_rsa::kRandomizerSize + 32);
    rng.fill(prepared);
    for (int round = 0; round < 3; ++round) {
      auto b = blind_rsa::blind(pk, prepared, rng);
      ASSERT_TRUE(b) << b.error().message;
      Bn z = bn_from(b->blinded_message), sz = bn_new();
      // The issuer's step is done by hand as z^d mod n, then padded to k bytes.
      ASSERT_TRUE(BN_mod_exp(sz.get(), z.get(), d.get(), n.get(), ctx.get()));
      auto sig = blind_rsa::finalize(pk, prepared, *bn_to(sz.get(), k), *b);
      ASSERT_TRUE(sig) << bits << ": " << sig.error().message;
      EXPECT_TRUE(blind_rsa::verify(pk, prepared, *sig));
    }
  }
}

TEST(BlindRsa, SameRandomnessSameBlinding) {
  const auto& key = test_rsa_2048();
  const Bytes prepared(64, 0x42);
  SeededRandom a(7), b(7);
  auto x = blind_rsa::blind(key.pk, prepared, a);
  auto y = blind_rsa::blind(key.pk, prepared, b);
  ASSERT_TRUE(x && y);
  // Equal random streams must give equal blinded messages, so blind draws its randomness in a
  // fixed order.
  EXPECT_EQ(x->blinded_message, y->blinded_message);
  auto sig = blind_rsa::finalize(key.pk, prepared, rsa_private_op(key, x->blinded_message), *x);
  EXPECT_TRUE(sig && openssl_pss_verify(key, prepared, *sig));
}

TEST(BlindRsa, FinalizeRefusals) {
  const auto& key = test_rsa_2048();
  OsRandom rng;
  const Bytes prepared(64, 0x17);
  auto state = blind_rsa::blind(key.pk, prepared, rng);
  ASSERT_TRUE(state);
  const Bytes good = rsa_private_op(key, state->blinded_message);
  Bytes flipped = good;
  flipped[100] ^= 0x01;
  auto other = blind_rsa::blind(key.pk, Bytes(64, 0x18), rng);
  ASSERT_TRUE(other);
  Bytes all_ff(256, 0xff);  // above n, still k bytes

  // Answers of the wrong length fail with Unsupported parameters. k-byte answers that do not
  // unblind to a valid signature fail with Verification failed, and that includes one above n.
  struct Case {
    const char* name;
    Bytes blind_sig;
    const char* error;
  } cases[] = {
      {"k - 1 bytes", Bytes(good.begin() + 1, good.end()), "Unsupported parameters"},
      {"k + 1 bytes", concat({Bytes{0}, good}), "Unsupported parameters"},
      {"empty", {}, "Unsupported parameters"},
      {"one bit flipped", flipped, "Verification failed"},
      {"signature of another blinding", rsa_private_op(key, other->blinded_message), "Verification failed"},
      {"the blinded message itself", state->blinded_message, "Verification failed"},
      {"all ones", all_ff, "Verification failed"},
  };
  for (const auto& c : cases) {
    auto sig = blind_rsa::finalize(key.pk, prepared, c.blind_sig, *state);
    ASSERT_FALSE(sig) << c.name;
    EXPECT_EQ(sig.error().message, c.error) << c.name;
  }
  // A correct answer checked against another message also fails, since finalize verifies the
  // result against the prepared message it is given.
  auto wrong_message = blind_rsa::finalize(key.pk, Bytes(64, 0x18), good, *state);
  ASSERT_FALSE(wrong_message);
  EXPECT_EQ(wrong_message.error().message, "Verification failed");


  // An inverse one byte shorter than k is refused as Unsupported parameters, even with a good
  // answer.
  blind_rsa::Blinded short_inverse{state->blinded_message, SecretBytes(state->inverse.view().subspan(1))};
  auto sig = blind_rsa::finalize(key.pk, prepared, good, short_inverse);
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().message, "Unsupported parameters");
}

TEST(BlindRsa, VerifyRefusals) {
  const auto& key = test_rsa_2048();
  OsRandom rng;
  const Bytes prepared(64, 0x33);
  auto state = blind_rsa::blind(key.pk, prepared, rng);
  ASSERT_TRUE(state);
  auto sig = blind_rsa::finalize(key.pk, prepared, rsa_private_op(key, state->blinded_message), *state);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(blind_rsa::verify(key.pk, prepared, *sig));
  Bytes flipped = *sig;
  flipped.back() ^= 0x80;
  EXPECT_FALSE(blind_rsa::verify(key.pk, prepared, flipped));
  EXPECT_FALSE(blind_rsa::verify(key.pk, Bytes(64, 0x34), *sig));
  // Lengths other than k are refused, even a leading zero that leaves the value unchanged.
  EXPECT_FALSE(blind_rsa::verify(key.pk, prepared, BytesView(*sig).subspan(1)));
  EXPECT_FALSE(blind_rsa::verify(key.pk, prepared, concat({Bytes{0}, *sig})));
  EXPECT_FALSE(blind_rsa::verify(key.pk, prepared, key.n));  // s = n is out of range
  // Zero is a k-byte value below n but is not a valid signature.
  EXPECT_FALSE(blind_rsa::verify(key.pk, prepared, Bytes(256, 0)));
}

TEST(BlindRsa, EncodedMessageSharingAFactorWithTheModulus) {
  // A made-up modulus 3 * p: about one prepared message in three encodes to
  // a multiple of 3, and no other shares a factor with it.
  Bn nb = bn_new();
  ASSERT_TRUE(BN_generate_prime_ex(nb.get(), 2046, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(BN_mul_word(nb.get(), 3));
  ASSERT_EQ(BN_num_bytes(nb.get()), 256);
  const Bytes n = *bn_to(nb.get(), 256);
  const RsaPublicKey pk{n, {0x01, 0x00, 0x01}};
  const Bytes salt(48, 0x5c);
  int refused = 0, accepted = 0;
  for (std::uint8_t i = 0; i < 24; ++i) {
    const Bytes prepared(64, i);
    auto em = rsa_pss::encode(prepared, static_cast<std::size_t>(BN_num_bits(nb.get())) - 1, salt);
    ASSERT_TRUE(em);
    Bn m = bn_from(*em);
    // r = 2 is coprime to 3 * p, so any refusal here comes from the encoded message itself.
    auto r = blind_rsa::blind_with(pk, prepared, salt, Bytes{0x02});
    // A multiple of 3 shares that factor with n, so blinding is refused whatever r is.
    if (BN_mod_word(m.get(), 3) == 0) {
      ++refused;
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "Unsupported parameters");
    } else {
      ++accepted;
      EXPECT_TRUE(r) << r.error().message;
      // A fixed r that shares the factor cannot be drawn again.
      auto bad_r = blind_rsa::blind_with(pk, prepared, salt, Bytes{0x03});
      ASSERT_FALSE(bad_r);
      // An r that has no inverse mod n gives Internal Error, a different message from the encoding
      // case.
      EXPECT_EQ(bad_r.error().message, "Internal Error");
      // Drawn factors that share it are drawn again; the inverse still undoes
      // the blinding: z * inv^e is a valid encoding (under blind's own salt).
      SeededRandom rng(i);
      auto drawn = blind_rsa::blind(pk, prepared, rng);
      // blind's own salt can give an encoding that is a multiple of 3, which is refused as above,
      // so that round is skipped.
      if (!drawn) {
        EXPECT_EQ(drawn.error().message, "Unsupported parameters");
        continue;
      }
      BnCtx ctx(BN_CTX_new());
      Bn z = bn_from(drawn->blinded_message), inv = bn_from(drawn->inverse.view()), e = bn_from(pk.exponent);
      Bn t = bn_new();
      // inv^e * z = r^-e * m * r^e = m mod n, which is the encoded message again.
      ASSERT_TRUE(BN_mod_exp(t.get(), inv.get(), e.get(), nb.get(), ctx.get()));
      ASSERT_TRUE(BN_mod_mul(t.get(), t.get(), z.get(), nb.get(), ctx.get()));
      const std::size_t em_bits = static_cast<std::size_t>(BN_num_bits(nb.get())) - 1;
      auto unblinded = bn_to(t.get(), (em_bits + 7) / 8);
      ASSERT_TRUE(unblinded);
      EXPECT_TRUE(rsa_pss::verify(prepared, *unblinded, em_bits));
    }
  }
  // Both counts must be positive, so the 24 prepared messages must reach both branches.
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
}

TEST(BlindRsa, KeysThatCannotBeUsed) {
  OsRandom rng;
  const Bytes prepared(64, 1);
  Bytes small(97, 0xc3);  // emLen 97 < 98
  // A modulus too short for the encoding gives Internal Error; a malformed modulus or exponent
  // gives Invalid key.
  struct Case {
    const char* name;
    RsaPublicKey pk;
    const char* error;
  } cases[] = {
      {"modulus too small for the encoding", {small, {0x03}}, "Internal Error"},
      {"modulus with a leading zero", {concat({Bytes{0}, Bytes(256, 0xc3)}), {0x03}}, "Invalid key"},
      {"even modulus", {Bytes(256, 0xc2), {0x03}}, "Invalid key"},
      {"empty exponent", {Bytes(256, 0xc3), {}}, "Invalid key"},
      {"modulus above 4096 bits", {Bytes(513, 0xc3), {0x03}}, "Invalid key"},
  };
  for (const auto& c : cases) {
    auto b = blind_rsa::blind(c.pk, prepared, rng);
    ASSERT_FALSE(b) << c.name;
    EXPECT_EQ(b.error().message, c.error) << c.name;
  }
  // A prime modulus of 784 bits (emLen 98) is coprime to every encoding.
  Bn p = bn_new();
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 784, 0, nullptr, nullptr, nullptr));
  // 98 bytes is 784 bits, the first length above the refused 97-byte case.
  auto b = blind_rsa::blind(RsaPublicKey{*bn_to(p.get(), 98), {0x03}}, prepared, rng);
  EXPECT_TRUE(b) << b.error().message;
}

}  // namespace
}  // namespace lumafen
