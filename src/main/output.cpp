#include "main/output.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace lumafen {

namespace {
int first_failure = 0;  // only the main thread prints
}

void print_line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  // Anything a library left in stdio's buffer goes first.
  std::fflush(stdout);
  // One write per line, bypassing stdio's buffer, so the line leaves whole.
  std::size_t done = 0;
  while (done < whole.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, whole.data() + done, whole.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (first_failure == 0) first_failure = n < 0 ? errno : EIO;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

std::optional<int> output_failure() {
  if (first_failure == 0) return std::nullopt;
  return first_failure;
}

}  // namespace lumafen
