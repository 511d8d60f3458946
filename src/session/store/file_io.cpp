/*
 * Reads and replaces files relative to an open directory descriptor, and creates directory paths.
 * replace_file_at writes the new content to a temporary sibling and gives it the old file's
 * permission bits. It then flushes and closes that file, renames it over the target and flushes
 * the directory. Fd and write_all let each of those steps report its own errno.
 */
#include "session/store/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumafen {

namespace fs = std::filesystem;

namespace {

std::unexpected<int> os_fail(int err) { return std::unexpected<int>(err); }

// Closes the descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error, which a write-back may only show here.
  int close_checked() {
    const int fd = fd_;
    fd_ = -1;
    // fd_ is cleared first, so the destructor never closes the descriptor a second time, even when
    // close fails.
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int write_all(int fd, BytesView content) {
  std::size_t done = 0;
  while (done < content.size()) {
    // write may accept fewer bytes than asked; the loop resumes after them.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int make_dir(const fs::path& dir) { return ::mkdir(dir.c_str(), 0777) == 0 ? 0 : errno; }

bool is_dir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::expected<Bytes, int> read_file_at(int dirfd, const char* name) {
  Fd fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_fail(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
  Bytes out;
  // The size only sets a reservation; reading to end of file keeps content that grows or shrinks
  // meanwhile.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::string replacement_name(std::string_view name) {
  std::string tmp(name);
  tmp += ".tmp";
  return tmp;
}

ReplaceResult replace_file_at(int dirfd, const char* name, BytesView content) {
  const auto not_replaced = [](int err) { return std::unexpected(ReplaceFailure{err, false}); };
  struct stat old;
  bool have_old = false;
  if (::fstatat(dirfd, name, &old, 0) == 0) {
    // renameat() would refuse too, but only after the whole file was written.
    if (S_ISDIR(old.st_mode)) return not_replaced(EISDIR);
    have_old = true;
  } else if (errno != ENOENT) {
    return not_replaced(errno);
  }

  const std::string tmp = replacement_name(name);
  // A left-over from a killed save may carry other permission bits; start afresh.
  if (::unlinkat(dirfd, tmp.c_str(), 0) != 0 && errno != ENOENT) return not_replaced(errno);
  Fd fd(::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return not_replaced(errno);

  int err = 0;
  if (have_old && ::fchmod(fd.get(), old.st_mode & 07777) != 0) err = errno;
  if (!err) err = write_all(fd.get(), content);
  if (!err && ::fsync(fd.get()) != 0) err = errno;
  // Close is checked before the rename, so a write error reported only at close never puts partial
  // content in place.
  if (!err) err = fd.close_checked();
  if (!err && ::renameat(dirfd, tmp.c_str(), dirfd, name) != 0) err = errno;
  if (err) {
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return not_replaced(err);
  }
  // From here on a reader of the directory sees the new content.
  if (::fsync(dirfd) != 0) return std::unexpected(ReplaceFailure{errno, true});
  return {};
}

OsResult create_dir_all(const fs::path& dir) {
  if (dir.empty()) return {};
  int err = make_dir(dir);
  if (err == 0) return {};
  if (err != ENOENT) {
    if (is_dir(dir)) return {};
    return os_fail(err);
  }
  fs::path parent = dir.parent_path();
  // Example: for "a/b/", parent_path() is "a/b" and filename() is empty, so the parent becomes
  // "a".
  if (dir.filename().empty()) parent = parent.parent_path();  // "a/b/" names "a/b"
  if (!parent.empty() && parent != dir) {
    if (auto r = create_dir_all(parent); !r) return r;
  }
  err = make_dir(dir);
  // A failure because another process created the path first is accepted when the path is now a
  // directory.
  if (err == 0 || is_dir(dir)) return {};
  return os_fail(err);
}

}  // namespace lumafen
