/*
 * Prepares the standard descriptors and SIGPIPE handling before anything else runs; each step
 * aborts when it cannot be done.
 */
#include "main/process_setup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace lumafen {

void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF marks a descriptor as closed; any other fcntl failure leaves it alone.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, and every lower one is open.
    const int opened = open("/dev/null", O_RDWR);
    if (opened == -1) std::abort();
    // When open returned another number, that descriptor is moved onto fd and the extra one
    // closed.
    if (opened != fd) {
      if (dup2(opened, fd) == -1) std::abort();
      close(opened);
    }
  }
}

void ignore_broken_pipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGPIPE, &action, nullptr) != 0) {
    std::fprintf(stderr, "fatal runtime error: cannot ignore SIGPIPE: %s\n", std::strerror(errno));
    std::abort();
  }
}

}  // namespace lumafen
