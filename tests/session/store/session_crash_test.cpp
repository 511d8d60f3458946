// Saving is killed at random moments; the session must always open again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "common/writer.h"
#include "session/store/file_io.h"
#include "session/store/session.h"
#include "testlib/temp_dir.h"

namespace lumafen {
namespace {

namespace fs = std::filesystem;

constexpr KdfParams kSmall{8, 1, 1};
constexpr char kPass[] = "crash";
const Bytes kGenKey = {'g', 'e', 'n'};
const Bytes kBulkKey = {'b', 'u', 'l', 'k'};

Bytes be64(std::uint64_t v) {
  Writer w;
  w.u64(v);
  return w.take();
}

std::uint64_t from_be64(BytesView b) {
  std::uint64_t v = 0;
  for (auto x : b) v = v << 8 | x;
  return v;
}

// Generation g: the state holds g twice over (and a bulk value to widen the
// window of each write), "session.json" names g as its group id.
void set_generation(Session& s, std::uint64_t g) {
  s.provider->put(kGenKey, be64(g));
  s.provider->put(kBulkKey, Bytes(16 * 1024, static_cast<std::uint8_t>(g)));
  s.meta.group_id = be64(g);
}

[[noreturn]] void save_forever(Session& s, std::uint64_t from, int report_fd) {
  auto turn = DirectoryLock::acquire(s.dir, {});
  if (!turn) ::_exit(4);
  for (std::uint64_t g = from;; ++g) {
    set_generation(s, g);
    const Bytes b = be64(g);
    if (::write(report_fd, b.data(), b.size()) != 8) ::_exit(2);
    if (!save_session(s, *turn)) ::_exit(3);
  }
}

TEST(SessionCrash, AKilledSaveLeavesTheOldOrTheNewState) {
  // SIGKILL leaves the page cache alone, so memory-backed files show the same
  // outcomes as a disk without each flush costing milliseconds.
  testing::TempDir tmp(testing::memory_backed_base());
  const fs::path dir = tmp / "s";
  auto created = create_session(dir, "alice", kPass, kSmall);
  ASSERT_TRUE(created.has_value());
  Session session = std::move(*created);
  set_generation(session, 0);
  // Kill within about three saves' time, so every stage of a save is hit.
  auto save_time = std::chrono::steady_clock::duration::max();
  {
    // Released before the fork: a child would share this lock, not wait for it.
    auto turn = DirectoryLock::acquire(dir, {});
    ASSERT_TRUE(turn.has_value());
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(save_session(session, *turn).has_value());
      save_time = std::min(save_time, std::chrono::steady_clock::now() - t0);
    }
  }
  const auto window = std::chrono::duration_cast<std::chrono::microseconds>(save_time * 3).count() + 1;

  std::mt19937_64 rng(20261215);
  std::uniform_int_distribution<long> delay(0, window);
  std::uint64_t base = 0, base_meta = 0;
  int leftovers = 0, advanced = 0;
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kRounds = 50;
#else
  constexpr int kRounds = 200;
#endif
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      save_forever(session, base + 1, fds[1]);
    }
    ::close(fds[1]);
    // The delay runs from the start of the child's second save: forking and
    // the first save after it can take far longer than a save (under a
    // sanitizer especially).
    std::uint8_t buf[8];
    ASSERT_EQ(::read(fds[0], buf, 8), 8);
    ASSERT_EQ(::read(fds[0], buf, 8), 8);
    std::uint64_t last = from_be64(buf);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself: " << status;

    // The last generation the child began to save.
    while (::read(fds[0], buf, 8) == 8) last = from_be64(buf);
    ::close(fds[0]);

    auto opened = open_session(dir, kPass);
    ASSERT_TRUE(opened.has_value()) << "round " << round << ": " << error_debug(opened.error());
    const auto gen = opened->provider->get(kGenKey);
    const auto bulk = opened->provider->get(kBulkKey);
    ASSERT_TRUE(gen && bulk && opened->meta.group_id);
    const std::uint64_t g = from_be64(*gen);
    const std::uint64_t meta_g = from_be64(*opened->meta.group_id);
    ASSERT_GE(g, base);
    ASSERT_LE(g, last);
    ASSERT_EQ(*bulk, Bytes(16 * 1024, static_cast<std::uint8_t>(g)));
    // The state file is written first, so the metadata is that save's or the
    // one before; with the state unchanged it is unchanged too.
    if (g == base) {
      ASSERT_EQ(meta_g, base_meta);
    } else {
      ASSERT_TRUE(meta_g == g || meta_g == (g == base + 1 ? base_meta : g - 1))
          << g << " " << meta_g;
    }
    if (g > base) ++advanced;

    const fs::path state_tmp = dir / replacement_name("state.lumafen");
    const fs::path meta_tmp = dir / replacement_name("session.json");
    if (fs::exists(state_tmp) || fs::exists(meta_tmp)) {
      ++leftovers;
      auto turn = DirectoryLock::acquire(dir, {});
      ASSERT_TRUE(turn.has_value());
      ASSERT_TRUE(save_session(*opened, *turn).has_value());
      ASSERT_FALSE(fs::exists(state_tmp));
      ASSERT_FALSE(fs::exists(meta_tmp));
    }
    base = g;
    base_meta = from_be64(*opened->meta.group_id);
    session = std::move(*opened);
  }
  // The moments must have covered both finished saves and interrupted ones.
  // Instrumented code spends most of a save before the file is opened, so
  // there a left-over is too rare to insist on.
  EXPECT_GT(advanced, 0);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_GT(leftovers, 0);
#endif
  std::printf("rounds %d, state advanced in %d, temporary file left in %d, window %ld us\n",
              kRounds, advanced, leftovers, static_cast<long>(window));
}

}  // namespace
}  // namespace lumafen
