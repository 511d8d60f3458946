// The store key against a plain libargon2 call, and a whole save against one
// plain write and flush of the same number of bytes.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "session/store/session.h"
#include "session/store/state_file.h"
#include "session/store/store_key.h"

namespace lumafen {
namespace {

namespace fs = std::filesystem;

// A fixed salt and the same pass go to both key benchmarks, so that every iteration hashes
// identical input.
const Bytes kSalt(STORE_SALT_LEN, 0x5a);
constexpr char kPass[] = "correct horse battery staple";

// Times derive_store_key at DEFAULT_KDF; a failed derivation marks the run as skipped instead of
// stopping the program.
void BM_DeriveStoreKey(benchmark::State& state) {
  for (auto _ : state) {
    auto key = derive_store_key(kPass, kSalt, DEFAULT_KDF);
    if (!key) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveStoreKey)->Unit(benchmark::kMillisecond)->Iterations(6);

// Calls argon2id_hash_raw with the same passes, memory and lanes as DEFAULT_KDF, writing into a
// 32-byte buffer, so its time can be set beside the store key's.
void BM_PlainArgon2idHashRaw(benchmark::State& state) {
  std::uint8_t out[32];
  for (auto _ : state) {
    // sizeof kPass - 1 leaves out the terminating NUL, so only the 28 characters are hashed.
    if (argon2id_hash_raw(DEFAULT_KDF.passes, DEFAULT_KDF.memory_kib, DEFAULT_KDF.lanes, kPass,
                          sizeof kPass - 1, kSalt.data(), kSalt.size(), out, sizeof out) != ARGON2_OK)
      state.SkipWithError("argon2id_hash_raw failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PlainArgon2idHashRaw)->Unit(benchmark::kMillisecond)->Iterations(6);

// A directory on the same file system as the program's sessions would be.
class BenchDir {
 public:
  BenchDir() {
    std::string tmpl = (fs::temp_directory_path() / "lumafen-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside tmpl's own buffer; if it fails, path_ stays empty.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~BenchDir() {
    // The error_code form keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// 1 MiB, 1048576 bytes.
constexpr std::size_t kMapBytes = std::size_t{1} << 20;

// Creates a session, fills its storage with 16 entries, takes the directory lock once outside the
// timed loop, and then times repeated save_session calls alone.
void BM_SaveSession1MiB(benchmark::State& state) {
  BenchDir dir;
  auto s = create_session(dir.path() / "s", "alice", kPass, KdfParams{8, 1, 1});
  if (!s) {
    state.SkipWithError("create_session failed");
    return;
  }
  // 16 entries of 64 KiB less their share of the lengths, 1 MiB encoded.
  s->provider->write_storage([](StorageMap& m) {
    m.clear();
    // per = (1048576 - 8) / 16 - 16 - 4 = 65535 - 20 = 65515 bytes for each value; the 4 matches
    // each key's four bytes.
    const std::size_t per = (kMapBytes - 8) / 16 - 16 - 4;
    // The keys differ only in their last byte i, which gives 16 distinct entries.
    for (int i = 0; i < 16; ++i) m[Bytes{'k', 'e', 'y', static_cast<std::uint8_t>(i)}] = Bytes(per, 0x33);
  });
  auto turn = DirectoryLock::acquire(s->dir, {});
  if (!turn) {
    state.SkipWithError("lock failed");
    return;
  }
  for (auto _ : state) {
    if (!save_session(*s, *turn)) state.SkipWithError("save failed");
  }
  // Counts kMapBytes per iteration, the encoded map's size, just as the plain-write benchmark
  // does, so their throughputs compare.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMapBytes));
}
// Wall-clock time is used because waiting on the disk is not CPU time.
BENCHMARK(BM_SaveSession1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_PlainWriteAndFsync1MiB(benchmark::State& state) {
  BenchDir dir;
  // kMapBytes + STORE_MIN_LEN bytes, so the file written is as long as a saved session.
  const Bytes content(kMapBytes + STORE_MIN_LEN, 0x33);
  const fs::path file = dir.path() / "plain";
  for (auto _ : state) {
    // O_TRUNC starts each iteration from an empty file; a short write counts as a failure just as
    // an error does.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        ::fsync(fd) != 0)
      state.SkipWithError("write failed");
    // The descriptor is closed even after a failed write, so none is left open from one iteration
    // to the next.
    if (fd >= 0) ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMapBytes));
}
BENCHMARK(BM_PlainWriteAndFsync1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace lumafen
