/*
 * End-to-end checks of the built test relay program, run as a child process through RelayProcess.
 * A real client connects to it, publishes and claims a key package, deposits into a queue and
 * fetches it, and issues a token under a 4096-bit issuer key. The first test also expects SIGTERM
 * to end the program with exit status 0.
 */
#include <gtest/gtest.h>

#include "relay/deposit.h"
#include "relay/key_packages.h"
#include "relay/queue_fetch.h"
#include "relay/support/relay_fixture.h"
#include "relay/support/relay_process.h"
#include "relay/token.h"

namespace lumafen {
namespace {

// The relay program as end-to-end runs use it: started as a process, port
// read from its first line.
TEST(TestRelayProgram, ServesAFullExchange) {
  testing::RelayProcess process;
  auto relay = connect_relay(testing::test_runtime(), process.base());
  ASSERT_TRUE(relay) << relay.error().text;
  EXPECT_EQ(relay->issuer_key.modulus_bytes(), 256u);

  ASSERT_TRUE(post_key_packages(*relay, "bob", {{0xb0, 0xb0}}));
  EXPECT_EQ(claim_key_package(*relay, "bob"), (Bytes{0xb0, 0xb0}));
  // bob published one package, so the second claim finds none.
  EXPECT_FALSE(claim_key_package(*relay, "bob"));

  ASSERT_TRUE(deposit(*relay, as_bytes("bob"), as_bytes("welcome")));
  auto got = fetch_queue(*relay, as_bytes("bob"));
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(as_chars(got->front()), "welcome");

  relay = fail(Error::relay("closed"));  // let go of the connection first
  const int status = process.stop();
  // WIFEXITED must hold before WEXITSTATUS means anything; a death by signal would fail here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(TestRelayProgram, FourThousandNinetySixBitIssuer) {
  testing::RelayProcess process({"--bits", "4096"});
  auto relay = connect_relay(testing::test_runtime(), process.base());
  ASSERT_TRUE(relay) << relay.error().text;
  EXPECT_EQ(relay->issuer_key.modulus_bytes(), 512u);
  auto token = issue_token(*relay);
  ASSERT_TRUE(token) << token.error().text;
  // 1154 = 64 + 1 + 64 + 1 + 1024: two 64-digit parts, two dots, and 2 × 512 signature digits.
  EXPECT_EQ(token->size(), 1154u);
}

}  // namespace
}  // namespace lumafen
