#include "session/store/directory_lock.h"

#include <gtest/gtest.h>

#include <atomic>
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
    auto got = DirectoryLock::acquire(tmp.path(), [] { ADD_FAILURE() << "a free lock needs no wait"; });
    ASSERT_TRUE(got.has_value());
    first.emplace(std::move(*got));
  }

  std::atomic<int> notices = 0;
  std::promise<void> told;
  auto second = std::async(std::launch::async, [&] {
    return DirectoryLock::acquire(tmp.path(), [&] {
      if (notices++ == 0) told.set_value();
    });
  });
  // The notice comes while the first lock is still held; the second waits on.
  told.get_future().wait();
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  first.reset();
  auto got = second.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(notices, 1);
}

TEST(DirectoryLock, TheWorkingDirectoryAndAMissingOne) {
  TempDir tmp;
  EXPECT_TRUE(DirectoryLock::acquire("", {}).has_value());
  EXPECT_EQ(DirectoryLock::acquire(tmp / "missing", {}).error(), ENOENT);
  testing::write_file(tmp / "file", {});
  EXPECT_EQ(DirectoryLock::acquire(tmp / "file", {}).error(), ENOTDIR);
}

}  // namespace
}  // namespace lumafen
