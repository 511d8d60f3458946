#include "main/output.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace lumafen {

namespace {
int first_failure = 0;  // only the main thread prints

// One write per line, bypassing stdio's buffer, so the line leaves whole.
// Returns 0 or the errno of the failure.
int write_line(int fd, std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  std::size_t done = 0;
  while (done < whole.size()) {
    const ssize_t n = ::write(fd, whole.data() + done, whole.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}
}  // namespace

void print_line(std::string_view line) {
  // Anything a library left in stdio's buffer goes first.
  std::fflush(stdout);
  const int err = write_line(STDOUT_FILENO, line);
  if (err != 0 && first_failure == 0) first_failure = err;
}

void print_error_line(std::string_view line) {
  std::fflush(stderr);
  write_line(STDERR_FILENO, line);
}

std::optional<int> output_failure() {
  if (first_failure == 0) return std::nullopt;
  return first_failure;
}

}  // namespace lumafen
