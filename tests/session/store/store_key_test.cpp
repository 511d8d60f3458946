#include "session/store/store_key.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <string>

namespace lumafen {
namespace {

const Bytes kSalt(STORE_SALT_LEN, 0x53);

Bytes key_of(std::string_view pass, BytesView salt, KdfParams kdf) {
  auto k = derive_store_key(pass, salt, kdf);
  EXPECT_TRUE(k.has_value());
  return k ? to_bytes(k->view()) : Bytes{};
}

TEST(StoreKey, RejectsParametersBeforeTakingMemory) {
  const KdfParams cases[] = {
      {64, 1, 0},
      {0xFFFFFFFF, 1, 16777216},
      {64, 0, 1},
      {7, 1, 1},
      {15, 1, 2},
      // Beyond the bound on what a state file's header may demand.
      {KDF_MAX_MEMORY_KIB + 1, 1, 1},
      {0xFFFFFFFF, 1, 1},
      {64, KDF_MAX_PASSES + 1, 1},
      {0xFFFFFFFF, 0xFFFFFFFF, 4},
  };
  for (const auto& kdf : cases) {
    auto k = derive_store_key("pw", kSalt, kdf);
    ASSERT_FALSE(k.has_value()) << kdf.memory_kib << "/" << kdf.passes << "/" << kdf.lanes;
    EXPECT_EQ(k.error(), Error::crypto("argon2 parameters rejected"));
  }
  EXPECT_TRUE(kdf_params_acceptable(DEFAULT_KDF));
}

TEST(StoreKey, EqualsPlainArgon2idWithoutSecretOrData) {
  // Includes both lane counts and a memory size that is not a multiple of 4 lanes.
  const KdfParams cases[] = {{8, 1, 1}, {17, 2, 2}, {64, 1, 3}, {1024, 1, 2}};
  for (const auto& kdf : cases) {
    for (std::string pass : {std::string(), std::string(300, 'x')}) {
      Bytes want(32);
      ASSERT_EQ(argon2id_hash_raw(kdf.passes, kdf.memory_kib, kdf.lanes, pass.data(), pass.size(),
                                  kSalt.data(), kSalt.size(), want.data(), want.size()),
                ARGON2_OK);
      EXPECT_EQ(key_of(pass, kSalt, kdf), want) << kdf.memory_kib << "/" << kdf.lanes;
    }
  }
}

TEST(StoreKey, EveryInputChangesTheKey) {
  const KdfParams base{16, 1, 2};
  const Bytes k = key_of("pass", kSalt, base);
  EXPECT_EQ(key_of("pass", kSalt, base), k);
  Bytes salt2 = kSalt;
  salt2[31] ^= 1;
  EXPECT_NE(key_of("pasS", kSalt, base), k);
  EXPECT_NE(key_of("pass", salt2, base), k);
  // 17 KiB uses the same 16 blocks as 16 KiB, but m itself enters the hash.
  EXPECT_NE(key_of("pass", kSalt, {17, 1, 2}), k);
  EXPECT_NE(key_of("pass", kSalt, {16, 2, 2}), k);
  EXPECT_NE(key_of("pass", kSalt, {16, 1, 1}), k);
}

TEST(StoreKey, WorksWithHugePageSizedMemory) {
  // Above the size at which the working memory is aligned to huge pages.
  const KdfParams kdf{8192, 1, 2};
  Bytes want(32);
  ASSERT_EQ(argon2id_hash_raw(kdf.passes, kdf.memory_kib, kdf.lanes, "pw", 2, kSalt.data(),
                              kSalt.size(), want.data(), want.size()),
            ARGON2_OK);
  EXPECT_EQ(key_of("pw", kSalt, kdf), want);
}

}  // namespace
}  // namespace lumafen
