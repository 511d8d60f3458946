/*
 * Tests DirectoryLock::acquire and is_named_by. They check that a second acquirer blocks until the
 * first lock is released and reports its wait through the callback exactly once, and that an empty
 * path locks the working directory. Missing paths and plain files fail with errno values. The
 * lock's descriptor follows the directory through a rename.
 */
#include "session/store/directory_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "testlib/temp_dir.h"

namespace lumafen {
namespace {

using testing::TempDir;

TEST(DirectoryLock, ASecondHolderWaitsAndSaysSoOnce) {
  TempDir tmp;
  std::optional<DirectoryLock> first;
  {
    // The wait callback fails the test if it runs, because nothing else holds the lock.
    auto got = DirectoryLock::acquire(tmp.path(), [] { ADD_FAILURE() << "a free lock needs no wait"; });
    ASSERT_TRUE(got.has_value());
    first.emplace(std::move(*got));
  }

  std::atomic<int> notices = 0;
  std::promise<void> told;
  auto second = std::async(std::launch::async, [&] {
    return DirectoryLock::acquire(tmp.path(), [&] {
      // Only the first notice fulfils the promise, since a second set_value on the same promise
      // would throw.
      if (notices++ == 0) told.set_value();
    });
  });
  // The notice comes while the first lock is still held; the second waits on.
  told.get_future().wait();
  // After 100 ms the second acquire must still be blocked behind the first lock.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  first.reset();
  auto got = second.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(notices, 1);
}

TEST(DirectoryLock, TheWorkingDirectoryAndAMissingOne) {
  TempDir tmp;
  // An empty path locks the working directory.
  EXPECT_TRUE(DirectoryLock::acquire("", {}).has_value());
  EXPECT_EQ(DirectoryLock::acquire(tmp / "missing", {}).error(), ENOENT);
  testing::write_file(tmp / "file", {});
  EXPECT_EQ(DirectoryLock::acquire(tmp / "file", {}).error(), ENOTDIR);
}

// The descriptor keeps naming the directory that was locked, wherever it is
// moved; its old path may come to name another one.
TEST(DirectoryLock, KnowsWhetherAPathStillNamesTheLockedDirectory) {
  namespace fs = std::filesystem;
  TempDir tmp;
  fs::create_directory(tmp / "d");
  auto lock = DirectoryLock::acquire(tmp / "d", {});
  ASSERT_TRUE(lock.has_value());
  EXPECT_TRUE(lock->is_named_by(tmp / "d"));
  fs::rename(tmp / "d", tmp / "moved");
  EXPECT_FALSE(lock->is_named_by(tmp / "d"));
  EXPECT_TRUE(lock->is_named_by(tmp / "moved"));
  fs::create_directory(tmp / "d");
  EXPECT_FALSE(lock->is_named_by(tmp / "d"));

  // Creating a file through the lock's descriptor puts it in the renamed directory, not in the new
  // directory that now has the old name.
  const int fd = ::openat(lock->fd(), "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::exists(tmp / "moved" / "f"));
  EXPECT_FALSE(fs::exists(tmp / "d" / "f"));

  auto here = DirectoryLock::acquire("", {});
  ASSERT_TRUE(here.has_value());
  EXPECT_TRUE(here->is_named_by(""));
  EXPECT_FALSE(here->is_named_by(tmp.path()));
}

}  // namespace
}  // namespace lumafen
