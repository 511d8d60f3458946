#include "session/store/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace lumafen {

namespace {

// Whether the lock was taken; false with errno set when it is held elsewhere
// (EWOULDBLOCK) or cannot be had.
bool try_lock(int fd, int how) {
  for (;;) {
    if (::flock(fd, how) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// An empty path is the working directory.
std::filesystem::path path_of(const std::filesystem::path& dir) {
  return dir.empty() ? std::filesystem::path(".") : dir;
}

}  // namespace

std::expected<DirectoryLock, int> DirectoryLock::acquire(const std::filesystem::path& dir,
                                                         const LockWaitNotice& on_wait) {
  const int fd = ::open(path_of(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  DirectoryLock lock(fd);

  const auto quiet_until = std::chrono::steady_clock::now() + QUIET_WAIT;
  for (;;) {
    if (try_lock(fd, LOCK_EX | LOCK_NB)) return lock;
    if (errno != EWOULDBLOCK) return std::unexpected(errno);
    if (std::chrono::steady_clock::now() >= quiet_until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (on_wait) on_wait();
  if (!try_lock(fd, LOCK_EX)) return std::unexpected(errno);
  return lock;
}

bool DirectoryLock::is_named_by(const std::filesystem::path& dir) const {
  struct stat named, locked;
  if (::stat(path_of(dir).c_str(), &named) != 0 || ::fstat(fd_, &locked) != 0) return false;
  return named.st_dev == locked.st_dev && named.st_ino == locked.st_ino;
}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the only descriptor of the open file releases the lock.
DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace lumafen
