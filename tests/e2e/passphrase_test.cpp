// LUMAFEN_PASSPHRASE as the built binary reads it: each value opens only the
// session it sealed.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support/process.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/users.h"

namespace lumafen::test {
namespace {

using Passphrase = std::optional<std::string>;  // none: the variable is unset

std::string shown(const Passphrase& p) { return p ? "[" + *p + "]" : "unset"; }

TEST(Passphrase, EachValueOpensOnlyWhatItSealed) {
  struct Case {
    Passphrase seal;
    std::vector<Passphrase> opens;
    std::vector<Passphrase> refuses;
  };
  const Case cases[] = {
      {"", {""}, {std::nullopt}},
      // A value that is not UTF-8 counts as unset.
      {std::nullopt, {std::nullopt, "\xff"}, {""}},
      {"s3cret ", {"s3cret "}, {"s3cret"}},
      {"s3cret\n", {"s3cret\n"}, {"s3cret"}},
  };
  TempDir scratch;
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(unused_port());

  // The cases share nothing; each run is mostly its key derivation.
  std::vector<std::future<void>> running;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    running.push_back(std::async(std::launch::async, [&, i] {
      const Case& c = cases[i];
      SCOPED_TRACE("sealed with " + shown(c.seal));
      User user{scratch / ("s" + std::to_string(i)), c.seal, unreachable};
      // The relay is unreachable, and the session is saved before it is contacted.
      EXPECT_EQ(user.run({"init", "alice"}).exit_status, 1);
      for (const auto& p : c.opens) {
        user.passphrase = p;
        const auto r = user.run({"status"});
        EXPECT_EQ(r.exit_status, 0) << "opened with " << shown(p) << ": " << r.err;
        EXPECT_EQ(r.out, "account:      alice\nconversation: none\n");
      }
      for (const auto& p : c.refuses) {
        user.passphrase = p;
        const auto r = user.run({"status"});
        EXPECT_EQ(r.exit_status, 1) << "opened with " << shown(p);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: Luma(Crypto(\"store could not be opened\"))\n");
      }
    }));
  }
  for (auto& r : running) r.get();
}

}  // namespace
}  // namespace lumafen::test
