/*
 * Tests the provider's building blocks. ChaCha20Rng must produce the plain ChaCha20 keystream
 * under keys drawn from a RandomSource, continuous across draws of any size and re-keyed after
 * each interval. The storage map's get, put, erase and encoding are checked, and signer entries
 * must have an exact key and value text and be found only by their exact public key.
 */
#include "session/store/provider.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "common/hex.h"
#include "crypto/curve25519.h"
#include "session/store/chacha_rng.h"
#include "session/store/signer.h"

namespace lumafen {
namespace {

// Hands out keys 00.., 01.., 02.. in turn.
class CountingSeed final : public RandomSource {
 public:
  // Every byte of one draw gets the same value, and the value then increases by one. So the first
  // 32-byte key is all 0x00, the next all 0x01, and so on.
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next_;
    ++next_;
  }

 private:
  std::uint8_t next_ = 0;
};

// Reference output: the ChaCha20 keystream for a key of 32 copies of key_byte, a zero nonce and
// counter zero.
Bytes keystream(std::uint8_t key_byte, std::size_t n) {
  const Bytes key(32, key_byte);
  const std::uint8_t nonce[8] = {};
  Bytes out(n);
  crypto_stream_chacha20(out.data(), n, nonce, key.data());
  return out;
}

TEST(ChaCha20Rng, IsTheChaCha20KeystreamFromCounterZero) {
  CountingSeed seed;
  ChaCha20Rng rng(seed);
  Bytes out(64);
  rng.fill(out);
  // The all-zero key and nonce, block 0 (RFC 8439 A.1, test vector 1).
  EXPECT_EQ(hex_encode(out),
            "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
            "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
}

TEST(ChaCha20Rng, DrawsOfAnySizeContinueOneStream) {
  CountingSeed seed;
  ChaCha20Rng rng(seed);
  Bytes got;
  // The sizes add up to 566 bytes and include a zero-length draw and draws that cross 64-byte
  // block edges. The test expects one unbroken keystream under the first key, with no re-key
  // within those bytes.
  for (std::size_t n : {1, 63, 64, 1, 130, 0, 7, 300}) {
    Bytes part(n);
    rng.fill(part);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, keystream(0, got.size()));
}

TEST(ChaCha20Rng, TakesAFreshKeyAfterEachIntervalOfOutput) {
  CountingSeed seed;
  // With an interval of 128, the 300 bytes are 128 under key 0, 128 under key 1 and 44 under key
  // 2. The split of 100 and 200 shows that re-keying happens in the middle of a draw.
  ChaCha20Rng rng(seed, 128);
  Bytes got(300);
  rng.fill(std::span(got).first(100));
  rng.fill(std::span(got).subspan(100));
  const Bytes k0 = keystream(0, 128), k1 = keystream(1, 128), k2 = keystream(2, 44);
  EXPECT_EQ(got, concat({k0, k1, k2}));
}

TEST(Provider, TwoProvidersAreKeyedDifferently) {
  // Two providers built from the same empty storage must still draw different bytes.
  auto a = new_provider({});
  auto b = new_provider({});
  ASSERT_TRUE(a && b);
  Bytes x(32), y(32);
  (*a)->rng().fill(x);
  (*b)->rng().fill(y);
  EXPECT_NE(x, y);
}

TEST(Provider, StorageAccessors) {
  auto p = std::move(*new_provider({{Bytes{1}, Bytes{2}}}));
  EXPECT_EQ(p->get(Bytes{1}), Bytes{2});
  EXPECT_EQ(p->get(Bytes{9}), std::nullopt);
  p->put(Bytes{1}, Bytes{3});
  // An empty key with an empty value is stored like any other entry, so the size is 2: keys {1}
  // and {}.
  p->put(Bytes{}, Bytes{});
  EXPECT_EQ(p->get(Bytes{1}), Bytes{3});
  EXPECT_EQ(p->storage_size(), 2u);
  // erase reports whether an entry was there, so the second erase of the same key returns false.
  EXPECT_TRUE(p->erase(Bytes{}));
  EXPECT_FALSE(p->erase(Bytes{}));
  EXPECT_EQ(to_bytes(p->encode_storage().view()),
            *hex_decode("0000000000000001000000000000000100000000000000010103"));
}

// Counts the decimal digits needed to print each byte: 0–9 take 1, 10–99 take 2 and 100–255 take
// 3.
std::size_t digits(BytesView b) {
  std::size_t n = 0;
  for (auto v : b) n += v >= 100 ? 3 : v >= 10 ? 2 : 1;
  return n;
}

TEST(Signer, EntryHasItsExactForm) {
  Signer s = new_signer();
  ASSERT_EQ(s.private_key.size(), 32u);
  EXPECT_EQ(s.public_key, *ed25519_public_key(s.private_key));
  EXPECT_EQ(s.signature_scheme, 0x0807);

  // The storage id is 56 bytes: it starts with the 32-byte public key and ends with the bytes
  // 0x08, 0x07.
  const Bytes id = signer_storage_id(s.public_key, ED25519);
  ASSERT_EQ(id.size(), 56u);
  EXPECT_EQ(Bytes(id.begin(), id.begin() + 32), s.public_key);
  EXPECT_EQ(Bytes(id.end() - 2, id.end()), (Bytes{0x08, 0x07}));

  const Bytes key = signer_entry_key(s.public_key, ED25519);
  // The 16 is the "SignatureKeyPair" prefix. The 67 is the 10 characters of {"value":[, the 55
  // commas between 56 numbers and the closing ]}. The final 2 are the trailing \0\1 bytes.
  EXPECT_EQ(key.size(), 16 + 67 + 2 + digits(id));
  std::string json = "{\"value\":[";
  for (std::size_t i = 0; i < id.size(); ++i) json += (i ? "," : "") + std::to_string(id[i]);
  json += "]}";
  EXPECT_EQ(as_chars(key), "SignatureKeyPair" + json + std::string("\0\1", 2));

  const Bytes value = signer_entry_value(s);
  // The 117 fixed characters are the 12 of {"private":[, the 12 of ],"public":[, the 31 of
  // ],"signature_scheme":"ED25519"} and 31 commas in each of the two 32-number arrays.
  EXPECT_EQ(value.size(), 117 + digits(s.private_key) + digits(s.public_key));
  const auto array = [](BytesView b) {
    std::string a = "[";
    for (std::size_t i = 0; i < b.size(); ++i) a += (i ? "," : "") + std::to_string(b[i]);
    return a + "]";
  };
  EXPECT_EQ(as_chars(value), "{\"private\":" + array(s.private_key) + ",\"public\":" +
                                 array(s.public_key) + ",\"signature_scheme\":\"ED25519\"}");
}

TEST(Signer, IsFoundByItsPublicKeyOnly) {
  auto p = std::move(*new_provider({}));
  const Signer s = new_signer();
  // Storing the same signer twice overwrites one entry instead of adding a second.
  store_signer(*p, s);
  store_signer(*p, s);
  EXPECT_EQ(p->storage_size(), 1u);

  auto found = find_signer(*p, s.public_key);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(to_bytes(found->private_key.view()), to_bytes(s.private_key.view()));
  EXPECT_EQ(found->public_key, s.public_key);
  EXPECT_EQ(found->signature_scheme, ED25519);

  Bytes other = s.public_key;
  other[5] ^= 1;
  const Error missing = Error::identity("no signature key for that public key");
  // A key with one flipped bit, a key one byte short and an empty key all report the same
  // not-found error.
  for (const Bytes& k : {other, Bytes(s.public_key.begin(), s.public_key.end() - 1), Bytes{}})
    EXPECT_EQ(find_signer(*p, k).error(), missing);

  const Bytes entry = signer_entry_key(s.public_key, ED25519);
  // A stored JSON null counts as no signer, not as corrupt state.
  p->put(entry, to_bytes(as_bytes("null")));
  EXPECT_EQ(find_signer(*p, s.public_key).error(), missing);
  // Empty text, an object without the fields, arrays of the wrong length and a bare array are all
  // reported as corrupt.
  for (const char* bad : {"", "{}", R"({"private":[1],"public":[2],"signature_scheme":"ED25519"})", "[1,2]"}) {
    p->put(entry, to_bytes(as_bytes(bad)));
    EXPECT_EQ(find_signer(*p, s.public_key).error(), Error::crypto("state is corrupt")) << bad;
  }
  // Other spacing and key order read the same.
  std::string spaced = R"( { "signature_scheme" : "ED25519" , "public" : [ )";
  for (int i = 0; i < 32; ++i) spaced += (i ? " , " : "") + std::to_string(s.public_key[i]);
  spaced += R"( ], "private": [)";
  for (int i = 0; i < 32; ++i) spaced += (i ? "," : "") + std::to_string(s.private_key[i]);
  spaced += "]}\n";
  p->put(entry, to_bytes(as_bytes(spaced)));
  auto again = find_signer(*p, s.public_key);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(to_bytes(again->private_key.view()), to_bytes(s.private_key.view()));
}

}  // namespace
}  // namespace lumafen
