// A send that fails before its message could reach the relay leaves the
// session as it found it: no generation is spent on a message nobody can
// receive, and the next send goes through.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support/cutting_proxy.h"
#include "e2e/support/process.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/users.h"

namespace lumafen::test {
namespace {

using namespace std::chrono_literals;

const std::string ISSUE = "POST /v1/tokens/issue";
const std::string DEPOSIT = "POST /v1/queue/";

void expect_output(const ProcessResult& r, const std::string& out) {
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
}

// Words of one argv string each, which the kernel limits to 128 KiB; joined
// by spaces they make a text of `length` bytes.
std::vector<std::string> words_of_length(std::size_t length) {
  constexpr std::size_t WORD = 100'000;
  std::vector<std::string> words;
  while (length > WORD + 1) {
    words.emplace_back(WORD, 'x');
    length -= WORD + 1;
  }
  words.emplace_back(length, 'y');
  return words;
}

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.starts_with(prefix);
  return n;
}

TEST(FailedSend, ASendThatFailsBeforeItsDepositLeavesTheSessionAsItWas) {
  struct Case {
    const char* name;
    std::optional<Cut> issuance;  // how the token request fails; none: it is never made
    std::size_t length;
    std::string error_start;
  };
  // The largest bucket holds 1048572 bytes; the message around the text
  // adds its framing and pads to a multiple of 4096 bytes.
  const Case cases[] = {
      {"token issuance refused", Cut::Fail500, 5, "Error: Relay(\"issuance refused: HTTP 500"},
      {"token issuance cut off", Cut::Reset, 5, "Error: Relay(\"issuance failed: "},
      {"a text that fits the largest bucket only until it is wrapped", std::nullopt, 1'046'000,
       "Error: Luma(Message(\"payload exceeds the largest bucket\"))\n"},
  };
  TempDir scratch;
  TestRelay relay(scratch.path());
  CuttingProxy proxy(relay.port());
  const auto [alice, bob] = start_conversation(scratch, relay.url(), "bob", 1, Sealing::Cheap);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string files_before = session_files(alice);
    const std::size_t answered_before = relay.requests().size();
    User sender = alice;
    if (c.issuance) {
      proxy.arm(ISSUE, *c.issuance);
      sender.relay = proxy.url();
    }
    std::vector<std::string> args = {"send"};
    const auto words = words_of_length(c.length);
    args.insert(args.end(), words.begin(), words.end());
    const auto r = sender.run(args);
    if (c.issuance) {
      EXPECT_TRUE(proxy.wait_cut(0ms)) << "no token was asked for";
      proxy.disarm();
    }
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.error_start)) << r.err;
    // Not EXPECT_EQ: a diff of the sealed bytes tells nothing.
    EXPECT_TRUE(session_files(alice) == files_before) << "the failed send changed the session";

    const auto answered = relay.requests();
    const std::vector<std::string> during(answered.begin() + static_cast<std::ptrdiff_t>(answered_before),
                                          answered.end());
    EXPECT_EQ(count_starting(during, DEPOSIT), 0u);
    // A message too large for any bucket is refused before a token is spent on it.
    EXPECT_EQ(count_starting(during, ISSUE), c.issuance ? 1u : 0u);

    const std::string next = std::string("after ") + c.name;
    expect_output(alice.run({"send", next}), "sent\n");
    expect_output(bob.run({"recv"}), "< " + next + "\n");
  }
}

}  // namespace
}  // namespace lumafen::test
