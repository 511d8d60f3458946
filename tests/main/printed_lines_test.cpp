/*
 * Checks the exact wording of printed lines: labels padded so each group's values start at one
 * column, path bytes that are not UTF-8 shown as U+FFFD, a delivery tag as lowercase hex, and
 * message and error lines with their text passed through unchanged.
 */
#include <gtest/gtest.h>

#include "main/printed_lines.h"

namespace lumafen {
namespace {

TEST(PrintedLines, InitLabelsLineUpAndTheDirectoryIsShownLossily) {
  const auto got = lines::init("alice", std::filesystem::path("s\xff" "x"), 5);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "identity created: alice");
  // The stray byte ff becomes ef bf bd, the UTF-8 form of U+FFFD, while the bytes around it stay.
  EXPECT_EQ(got[1], "state:            s\xef\xbf\xbdx");
  EXPECT_EQ(got[2], "published:        5 key packages");
  // "identity created:" is 17 characters, so its space sits at index 17 and the value starts at
  // index 18; every label is padded to that width.
  for (const auto& line : got) EXPECT_TRUE(line[17] == ' ' && line[18] != ' ') << line;  // values at column 19
}

TEST(PrintedLines, StatusLabelsLineUp) {
  EXPECT_EQ(lines::status_account("bob"), "account:      bob");
  EXPECT_EQ(lines::status_conversation(false), "conversation: none");
  EXPECT_EQ(lines::status_conversation(true), "conversation: yes");
  const Bytes tag = {0x00, 0x01, 0xab, 0xcd, 0xef, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xff};
  EXPECT_EQ(lines::status_delivery_tag(tag), "delivery tag: 0001abcdef102030405060708090a0ff");
}

TEST(PrintedLines, ConversationLines) {
  // The largest uint64 value prints in full, all 20 digits.
  EXPECT_EQ(lines::published(18446744073709551615ull), "published 18446744073709551615 key packages");
  EXPECT_EQ(lines::invited("bob"), "invited bob; they should run `accept`");
  EXPECT_EQ(lines::received(""), "< ");
  // Embedded newlines are neither escaped nor split into separate lines.
  EXPECT_EQ(lines::received("two\nlines"), "< two\nlines");
  EXPECT_EQ(lines::watching("alice"), "watching as alice (ctrl-c to stop)");
  // An Error of kind state is shown after "! " with the prefix "local state: ".
  EXPECT_EQ(lines::poll_failed(Error::state("no conversation yet")), "! local state: no conversation yet");
}

}  // namespace
}  // namespace lumafen
