/*
 * Checks that print_line writes each line whole to standard output, after any text stdio already
 * held in its buffer, and that a failed write into a pipe with no reader is kept and later
 * reported by output_failure as EPIPE. StdoutToPipe swaps the stdout descriptor for a pipe's write
 * end while it lives and restores the saved descriptor when destroyed, so each redirect needs its
 * own block.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "main/output.h"

namespace lumafen {
namespace {

// Points standard output at a pipe for the length of one test.
class StdoutToPipe {
 public:
  explicit StdoutToPipe(bool keep_reader) {
    // Flushing first sends bytes stdio buffered earlier to the real stdout rather than into the
    // pipe.
    std::fflush(stdout);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    saved_ = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    reader_ = fds[0];
    // With the only read end closed, any write to stdout fails with EPIPE.
    if (!keep_reader) {
      close(reader_);
      reader_ = -1;
    }
  }
  ~StdoutToPipe() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    if (reader_ >= 0) close(reader_);
  }
  std::string available() {
    // Stdout still holds the write end, so a blocking read would wait forever; non-blocking, read
    // returns -1 once the pipe is empty and the loop ends.
    fcntl(reader_, F_SETFL, O_NONBLOCK);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(reader_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int saved_ = -1;
  int reader_ = -1;
};

TEST(Output, LinesArriveWholeThenABrokenPipeIsRemembered) {
  EXPECT_EQ(output_failure(), std::nullopt);
  {
    StdoutToPipe out(true);
    print_line("first");
    std::fputs("from stdio, ", stdout);  // what a library left buffered goes first
    // The empty line adds only "\n", ending the stdio text on the same line.
    print_line("");
    print_line("third");
    EXPECT_EQ(out.available(), "first\nfrom stdio, \nthird\n");
  }
  EXPECT_EQ(output_failure(), std::nullopt);

  // Ignoring SIGPIPE makes the write return EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  {
    StdoutToPipe out(false);
    print_line("lost");
  }
  EXPECT_EQ(output_failure(), EPIPE);
}

}  // namespace
}  // namespace lumafen
