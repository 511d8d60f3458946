/*
 * Reads a recv or watch run's output as a list of message texts, and awaits the run's end with a
 * time bound. A run that overstays is killed so that the test can go on.
 */
#include "e2e/support/run_outcome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "e2e/support/users.h"

namespace lumafen::test {

std::vector<std::string> texts_of(const std::string& out, const std::vector<std::string>& others) {
  std::vector<std::string> texts;
  for (const auto& line : lines_of(out)) {
    if (line.starts_with("< ")) {
      texts.push_back(line.substr(2));
    } else {
      // EXPECT rather than ASSERT, so every stray line is reported and the texts are still
      // returned.
      EXPECT_NE(std::find(others.begin(), others.end(), line), others.end()) << out;
    }
  }
  return texts;
}

ProcessResult ended(ChildProcess& run, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Returns once both streams are closed, which they are when the run ends.
  run.wait_for([](const std::string&, const std::string&) { return false; }, timeout);
  // wait_for returns false in both cases, so the clock tells which one happened.
  if (std::chrono::steady_clock::now() >= until) {
    ADD_FAILURE() << "the run did not end";
    run.send_signal(SIGKILL);
  }
  return run.wait();
}

}  // namespace lumafen::test
