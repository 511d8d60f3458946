#pragma once
// An exclusive advisory lock on a session directory, so that runs on one
// session take turns. It is a flock on the directory itself: it adds no file
// to the directory, and the kernel drops it when the process ends, also on
// SIGKILL.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <utility>

namespace lumafen {

// Told once per wait when another run keeps the lock longer than a moment.
using LockWaitNotice = std::function<void()>;

class DirectoryLock {
 public:
  // A wait this short is another run's save taking its turn; only a longer
  // one is worth telling the user about.
  static constexpr std::chrono::milliseconds QUIET_WAIT{500};

  // Waits for the lock without a time limit. Fails with the errno of opening
  // or locking the directory (an empty path is the working directory).
  static std::expected<DirectoryLock, int> acquire(const std::filesystem::path& dir, const LockWaitNotice& on_wait);

  DirectoryLock(DirectoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

  // The locked directory, for the files of the turn: named relative to it,
  // they stay in this directory even when its path is moved or reused.
  int fd() const { return fd_; }
  // Whether `dir` names the locked directory still (the same device and
  // inode); false when it names nothing.
  bool is_named_by(const std::filesystem::path& dir) const;

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace lumafen
