/*
 * Tests the sealed store format and its writer and reader, working through a directory descriptor
 * held by a DirectoryLock. The layout is checked byte by byte: 7 magic bytes, a version byte,
 * three little-endian u32 Argon2id parameters, a 32-byte salt, a 24-byte nonce, then an
 * XChaCha20-Poly1305 ciphertext whose associated data is the 76-byte header, and a 16-byte tag.
 * The plaintext is a big-endian u64 count followed by length-prefixed key/value pairs. The failure
 * tests pin the order of checks: length and magic, then version, then parameters, then the seal,
 * then the plaintext's structure.
 */
#include "session/store/state_file.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

#include "common/reader.h"
#include "session/store/directory_lock.h"
#include "testlib/temp_dir.h"

namespace lumafen {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr KdfParams kSmall{8, 1, 1};
constexpr char kPass[] = "hunter2";

// Each test gets its own locked temporary directory, a random salt, and the key derived from kPass
// under the cheap parameters.
class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    salt_ = Bytes(STORE_SALT_LEN);
    randombytes_buf(salt_.data(), salt_.size());
    // The map includes an empty key with a 40-byte value, so a zero-length key must survive
    // encoding too.
    key_ = std::move(*derive_store_key(kPass, salt_, kSmall));
    map_ = {{Bytes{'k', '1'}, Bytes{'v', '1'}}, {Bytes{}, Bytes(40, 7)}};
  }

  Bytes write(const StorageMap& m) {
    // Writes through the locked directory descriptor and returns the file's bytes as they ended up
    // on disk.
    EXPECT_TRUE(write_store(m, key_, kSmall, salt_, dirfd_).has_value());
    return read_file(path_);
  }

  // A file sealed directly with libsodium, to reach checks that write_store
  // never produces.
  Bytes seal_raw(BytesView plain, KdfParams kdf = kSmall) {
    StoreHeader h;
    h.kdf = kdf;
    std::copy(salt_.begin(), salt_.end(), h.salt.begin());
    Bytes file = encode_store_header(h);
    // The ciphertext follows the header and is as long as the plaintext plus the tag; the header
    // itself is the associated data.
    file.resize(STORE_HEADER_LEN + plain.size() + STORE_TAG_LEN);
    auto k = derive_store_key(kPass, salt_, kdf);
    crypto_aead_xchacha20poly1305_ietf_encrypt(file.data() + STORE_HEADER_LEN, nullptr,
                                               plain.data(), plain.size(), file.data(),
                                               STORE_HEADER_LEN, nullptr, h.nonce.data(),
                                               k->data());
    return file;
  }

  // Replaces the state file with the given bytes and returns only the error from reading it, or
  // nullopt when the read succeeds.
  std::optional<Error> open_error(BytesView file, std::string_view pass = kPass) {
    write_file(path_, file);
    auto r = read_store(dirfd_, pass);
    if (r) return std::nullopt;
    return r.error();
  }

  // Members are initialised in declaration order, so the directory must exist before turn_ locks
  // it and dirfd_ takes its descriptor.
  TempDir dir_;
  DirectoryLock turn_ = DirectoryLock::acquire(dir_.path(), {}).value();
  const int dirfd_ = turn_.fd();
  std::filesystem::path path_ = dir_ / "state.lumafen";
  Bytes salt_;
  SecretBytes key_;
  StorageMap map_;
};

TEST_F(StateFile, EmptyMapIsOneHundredBytesAndOpensAgain) {
  const Bytes file = write({});
  // An empty map gives 76 header bytes, the 8-byte count and the 16-byte tag: 76 + 8 + 16 = 100.
  ASSERT_EQ(file.size(), 100u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{'L', 'U', 'M', 'A', 'F', 'E', 'N', 1}));
  auto r = read_store(dirfd_, kPass);
  ASSERT_TRUE(r.has_value()) << r.error().message_text();
  EXPECT_TRUE(r->map.empty());
  EXPECT_EQ(r->kdf, kSmall);
  EXPECT_EQ(r->salt, salt_);
  EXPECT_EQ(to_bytes(r->store_key.view()), to_bytes(key_.view()));
}

TEST_F(StateFile, EachWriteChangesOnlyTheNonceAndTheSealedBytes) {
  const Bytes a = write(map_);
  auto ra = read_store(dirfd_, kPass);
  const Bytes b = write(map_);
  auto rb = read_store(dirfd_, kPass);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 52), Bytes(b.begin(), b.begin() + 52));
  // Bytes 52 to 75 are the nonce, fresh on every write.
  EXPECT_NE(Bytes(a.begin() + 52, a.begin() + 76), Bytes(b.begin() + 52, b.begin() + 76));
  EXPECT_NE(Bytes(a.begin() + 76, a.end()), Bytes(b.begin() + 76, b.end()));
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->map, map_);
  EXPECT_EQ(rb->map, map_);
}

// Opens the file with libsodium and libargon2 from the header's own fields.
TEST_F(StateFile, FormatOpensWithLibsodiumAndLibargon2Directly) {
  const Bytes file = write(map_);
  // 92 is the 76-byte header plus the 16-byte tag, the least a file can hold.
  ASSERT_GE(file.size(), 92u);
  const auto le32 = [&](std::size_t at) {
    return std::uint32_t(file[at]) | std::uint32_t(file[at + 1]) << 8 |
           std::uint32_t(file[at + 2]) << 16 | std::uint32_t(file[at + 3]) << 24;
  };
  EXPECT_EQ(std::string(file.begin(), file.begin() + 7), "LUMAFEN");
  EXPECT_EQ(file[7], 1);
  const std::uint32_t m = le32(8), t = le32(12), p = le32(16);
  EXPECT_EQ(m, kSmall.memory_kib);
  EXPECT_EQ(t, kSmall.passes);
  EXPECT_EQ(p, kSmall.lanes);
  EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 52), salt_);

  std::uint8_t key[32];
  // The key is the raw Argon2id output over the passphrase without its terminating NUL, with the
  // salt taken from the file.
  ASSERT_EQ(argon2id_hash_raw(t, m, p, kPass, sizeof kPass - 1, file.data() + 20, 32, key, 32),
            ARGON2_OK);
  Bytes plain(file.size() - 92);
  unsigned long long plain_len = 0;
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr,
                                                       file.data() + 76, file.size() - 76,
                                                       file.data(), 76, file.data() + 52, key),
            0);
  ASSERT_EQ(plain_len, plain.size());

  // Count, then (key length, value length, key, value) per entry, big-endian.
  const auto be64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | plain[at + i];
    return v;
  };
  ASSERT_EQ(be64(0), map_.size());
  StorageMap seen;
  std::size_t at = 8;
  for (std::uint64_t i = 0; i < be64(0); ++i) {
    const std::size_t kl = be64(at), vl = be64(at + 8);
    at += 16;
    seen[Bytes(plain.begin() + at, plain.begin() + at + kl)] =
        Bytes(plain.begin() + at + kl, plain.begin() + at + kl + vl);
    at += kl + vl;
  }
  // Every plaintext byte is used by the entries, with nothing left over.
  EXPECT_EQ(at, plain.size());
  EXPECT_EQ(seen, map_);
}

TEST_F(StateFile, ReadFailuresComeInTheirOrder) {
  const Bytes good = write(map_);
  // A header that would fail the key derivation shows which checks come first.
  Bytes no_lanes = good;
  // Zero lanes would make the key derivation fail, so any case that reaches the parameters shows
  // up as "rejected" instead.
  no_lanes[16] = no_lanes[17] = no_lanes[18] = no_lanes[19] = 0;
  const auto with = [](Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  const auto prefix = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
  const Error not_store = Error::crypto("not a Lumafen store");
  const Error version = Error::crypto("unsupported store version");
  const Error rejected = Error::crypto("argon2 parameters rejected");
  const Error unopened = Error::crypto("store could not be opened");
  const Error corrupt = Error::crypto("state is corrupt");
  Bytes huge = good;  // 4 GiB + 1 KiB of memory demanded by the header
  // Little-endian bytes 1, 0, 0x40, 0 give memory_kib 0x400001.
  huge[8] = 1, huge[9] = 0, huge[10] = 0x40, huge[11] = 0;

  struct Case {
    const char* what;
    Bytes file;
    Error want;
  } cases[] = {
      {"empty", {}, not_store},
      {"one byte", prefix(good, 1), not_store},
      {"75 bytes without lanes", prefix(no_lanes, 75), not_store},
      {"magic wrong, no lanes", with(no_lanes, 0, 'l'), not_store},
      {"magic byte 6 wrong", with(no_lanes, 6, 'M'), not_store},
      {"version 0, no lanes", with(no_lanes, 7, 0), version},
      {"version 2, no lanes", with(no_lanes, 7, 2), version},
      {"lanes 0", no_lanes, rejected},
      {"memory above the bound", huge, rejected},
      {"76 bytes without lanes", prefix(no_lanes, 76), rejected},
      {"76 bytes", prefix(good, 76), unopened},
      {"91 bytes", prefix(good, 91), unopened},
      {"cut short by one byte", prefix(good, good.size() - 1), unopened},
      {"one byte appended", concat({good, Bytes{0}}), unopened},
      {"seven-byte plaintext", seal_raw(Bytes(7, 0)), corrupt},
      {"empty plaintext", seal_raw({}), corrupt},
      {"plaintext with a byte left over", seal_raw(Bytes(9, 0)), corrupt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_error(c.file), c.want) << c.what;
  }
  EXPECT_EQ(open_error(good, "hunter3"), unopened);
  EXPECT_EQ(open_error(good, ""), unopened);
  // Eight zero bytes are a count of zero, so this hand-sealed file opens as an empty map.
  EXPECT_EQ(open_error(seal_raw(Bytes(8, 0))), std::nullopt);
}

TEST_F(StateFile, EveryMagicBitMatters) {
  Bytes no_lanes = write(map_);
  no_lanes[16] = no_lanes[17] = no_lanes[18] = no_lanes[19] = 0;
  // The 56 bits are the seven magic bytes; with lanes zeroed, a flip the check missed would
  // surface as a different error.
  for (std::size_t bit = 0; bit < 56; ++bit) {
    Bytes f = no_lanes;
    f[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(open_error(f), Error::crypto("not a Lumafen store")) << bit;
  }
}

TEST_F(StateFile, AnyChangedBitAfterTheVersionFailsTheSeal) {
  const Bytes good = write(map_);
  // Every bit of the parameters; past them one bit a byte, a different one each time.
  for (std::size_t bit = 8 * 8; bit < good.size() * 8; bit += bit < 20 * 8 ? 1 : 9) {
    Bytes f = good;
    f[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    Reader r(BytesView(f).subspan(8));
    KdfParams kdf;
    r.u32_le(kdf.memory_kib), r.u32_le(kdf.passes), r.u32_le(kdf.lanes);
    // Changed parameters that would make the key derivation slow are not opened; only their
    // rejection, where it applies, is checked.
    const bool cheap = kdf.memory_kib <= 1024 && kdf.passes <= 4;
    if (!kdf_params_acceptable(kdf)) {
      EXPECT_EQ(open_error(f), Error::crypto("argon2 parameters rejected")) << bit;
    } else if (cheap) {
      EXPECT_EQ(open_error(f), Error::crypto("store could not be opened")) << bit;
    }
  }
}

TEST_F(StateFile, MissingFileOrDirectoryInItsPlace) {
  EXPECT_EQ(read_store(dirfd_, kPass).error(), Error::crypto("cannot read store"));
  std::filesystem::create_directory(path_);
  // A directory where the file belongs cannot be read, and the write fails as well, leaving no
  // temporary file behind.
  EXPECT_EQ(read_store(dirfd_, kPass).error(), Error::crypto("cannot read store"));
  auto w = write_store(map_, key_, kSmall, salt_, dirfd_);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), Error::crypto("cannot write store"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "state.lumafen.tmp"));
}

TEST_F(StateFile, NewFileTakesTheUmaskAndAnOldOneKeepsItsMode) {
  write({});
  EXPECT_EQ(mode_of(path_), 0666u & ~testing::current_umask());
  std::filesystem::permissions(path_, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_write);
  write(map_);
  // A replacement keeps the mode the old file had rather than taking the umask again.
  EXPECT_EQ(mode_of(path_), 0600u);
}

TEST_F(StateFile, ALeftOverTemporaryFileIsReplacedAndGone) {
  const auto tmp = dir_ / "state.lumafen.tmp";
  // The read-only 5000-byte leftover must not stop the write or survive it.
  write_file(tmp, Bytes(5000, 0xee));
  std::filesystem::permissions(tmp, std::filesystem::perms::owner_read);
  write(map_);
  EXPECT_FALSE(std::filesystem::exists(tmp));
  auto r = read_store(dirfd_, kPass);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->map, map_);
}

TEST_F(StateFile, AnUnwritableDirectoryLeavesTheOldFile) {
  // Root bypasses directory permission bits, so the failure could not be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  const Bytes before = write(map_);
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_exec);
  EXPECT_EQ(write_store(StorageMap{}, key_, kSmall, salt_, dirfd_).error(),
            Error::crypto("cannot write store"));
  // Permissions are restored before the read, which also lets the temporary directory be removed
  // afterwards.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(read_file(path_), before);
}

}  // namespace
}  // namespace lumafen
