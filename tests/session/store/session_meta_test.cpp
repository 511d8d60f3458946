/*
 * Tests the session.json codec and its file I/O. encode_session_meta must produce an exact
 * five-line text that escapes only what JSON requires. parse_session_meta must accept key order,
 * case, missing or extra fields and the three-element array form, and must report every malformed
 * input with a fixed message and a line and column. read_session_meta and write_session_meta work
 * on a directory descriptor and prefix OS errors with their own words.
 */
#include "session/store/session_meta.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/hex.h"
#include "session/store/directory_lock.h"
#include "testlib/temp_dir.h"

namespace lumafen {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// 62 zeros followed by "ab" form 64 hex digits, so the public key is 32 bytes ending in 0xab.
const std::string kKey = std::string(62, '0') + "ab";

SessionMeta alice() { return {"alice", *hex_decode(kKey), std::nullopt}; }

TEST(SessionMeta, WritesTheExactFiveLineForm) {
  const std::string text = encode_session_meta(alice());
  EXPECT_EQ(text, "{\n  \"account\": \"alice\",\n  \"public_key\": \"" + kKey +
                      "\",\n  \"group_id\": null\n}");
  // The total of 128 is made up of 2 for "{\n", 22 for the account line, 84 for the public_key
  // line with its 64 digits, 19 for the group_id line and 1 for the closing brace.
  EXPECT_EQ(text.size(), 128u);

  // A set group_id is written as a quoted lowercase hex string instead of null.
  SessionMeta with_group = alice();
  with_group.group_id = Bytes(16, 0xAB);
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += "ab";
  EXPECT_EQ(encode_session_meta(with_group), "{\n  \"account\": \"alice\",\n  \"public_key\": \"" +
                                                 kKey + "\",\n  \"group_id\": \"" + hex + "\"\n}");
}

TEST(SessionMeta, EscapesOnlyWhatJsonNeeds) {
  SessionMeta m = alice();
  m.account = "q\"b\\t\tc\x01\x1f\x7f/\xc3\xa9\b\f\n\r";
  const std::string text = encode_session_meta(m);
  EXPECT_NE(text.find(R"("account": "q\"b\\t\tc\u0001\u001f)" "\x7f" R"(/)" "\xc3\xa9" R"(\b\f\n\r",)"),
            std::string::npos)
      << text;
  auto back = parse_session_meta(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, m);
}

TEST(SessionMeta, ReadsEveryAcceptedForm) {
  const Bytes key = *hex_decode(kKey);
  const std::string upper = "00000000000000000000000000000000000000000000000000000000000000AB";
  // Each case gives the text and the group_id the parse must yield. A missing group_id or null
  // gives nullopt, while an empty string gives empty bytes.
  struct Case {
    std::string text;
    std::optional<Bytes> group;
  } cases[] = {
      {encode_session_meta(alice()), std::nullopt},
      {encode_session_meta(alice()) + "\n   \t\r\n", std::nullopt},
      {R"({"public_key":")" + upper + R"(","account":"alice"})", std::nullopt},
      {R"({"account":"alice","public_key":")" + kKey + R"(","group_id":null})", std::nullopt},
      {R"({"account":"alice","x":[1,{"y":[true,false,null,-1.5e3,"\u00e9"]}],"public_key":")" +
           kKey + R"(","x":{},"group_id":"0A0b"})",
       Bytes{0x0a, 0x0b}},
      {R"({"account":"alice","public_key":")" + kKey + R"(","group_id":""})", Bytes{}},
      {R"(["alice",")" + kKey + R"("])", std::nullopt},
      {R"(["alice",")" + kKey + R"(",null])", std::nullopt},
      {R"([ "alice" , ")" + kKey + R"(" , "ff" ])", Bytes{0xff}},
      {R"({"acc\u006funt":"alice","public_key":")" + kKey + R"("})", std::nullopt},
  };
  // The cases show that trailing whitespace, any key order, uppercase and mixed-case hex, and
  // unknown fields are all accepted, even when an unknown field repeats. The array form accepts
  // two or three elements, and an escaped field name is matched after it is decoded.
  for (const auto& c : cases) {
    auto m = parse_session_meta(c.text);
    ASSERT_TRUE(m.has_value()) << c.text << ": " << m.error();
    EXPECT_EQ(m->account, "alice") << c.text;
    EXPECT_EQ(m->public_key, key) << c.text;
    EXPECT_EQ(m->group_id, c.group) << c.text;
  }
  // Neither the key's length nor the account is checked.
  auto odd = parse_session_meta(R"({"account":"","public_key":""})");
  ASSERT_TRUE(odd.has_value());
  EXPECT_TRUE(odd->public_key.empty());
}

TEST(SessionMeta, DescribesEveryFault) {
  const std::string pk = R"("public_key":")" + kKey + R"(")";
  // Each case pairs an input with the exact message. Columns count from 1 and name the last
  // character read. For example, in {"account":5 the 5 is the twelfth character, so the message
  // says column 12.
  struct Case {
    std::string text;
    std::string fault;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"5", "invalid type: integer `5`, expected struct SessionMeta at line 1 column 1"},
      {"-12", "invalid type: integer `-12`, expected struct SessionMeta at line 1 column 3"},
      {"1.5", "invalid type: floating point `1.5`, expected struct SessionMeta at line 1 column 3"},
      {"1e20", "invalid type: floating point `1e20`, expected struct SessionMeta at line 1 column 4"},
      {"-0", "invalid type: floating point `-0.0`, expected struct SessionMeta at line 1 column 2"},
      {R"("x")", R"(invalid type: string "x", expected struct SessionMeta at line 1 column 3)"},
      {"true", "invalid type: boolean `true`, expected struct SessionMeta at line 1 column 4"},
      {"null", "invalid type: null, expected struct SessionMeta at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"nope", "expected ident at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e999", "number out of range at line 1 column 5"},
      {R"({"account":5,)" + pk + "}",
       "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"account":["a"],)" + pk + "}", "invalid type: sequence, expected a string at line 1 column 11"},
      {R"({"account":{},)" + pk + "}", "invalid type: map, expected a string at line 1 column 11"},
      {R"({"account":"a","public_key":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 32"},
      {R"({"account":"a",)" + pk + R"(,"group_id":5})",
       "invalid type: integer `5`, expected a string at line 1 column 107"},
      {R"({"account":"a",)" + pk + R"(,"group_id":nil})", "expected ident at line 1 column 108"},
      {"{" + pk + "}", "missing field `account` at line 1 column 81"},
      {R"({})", "missing field `account` at line 1 column 2"},
      {R"({"account":"a"})", "missing field `public_key` at line 1 column 15"},
      {R"({"account":"a","account":"b"})", "duplicate field `account` at line 1 column 24"},
      {R"({"account":"a",)" + pk + "," + pk + "}", "duplicate field `public_key` at line 1 column 107"},
      {R"({"account":"a","group_id":null,"group_id":null})",
       "duplicate field `group_id` at line 1 column 41"},
      {"[]", "invalid length 0, expected struct SessionMeta with 3 elements at line 1 column 1"},
      {R"(["alice"])", "invalid length 1, expected struct SessionMeta with 3 elements at line 1 column 8"},
      {R"(["alice",")" + kKey + R"(",null,1])", "trailing characters at line 1 column 82"},
      {R"(["alice",")" + kKey + R"(",null,])", "trailing comma at line 1 column 82"},
      {R"(["alice",")" + kKey + R"(",])", "trailing comma at line 1 column 77"},
      {R"(["alice" ")" + kKey + R"("])", "expected `,` or `]` at line 1 column 10"},
      {R"(["alice",")" + kKey + R"(")", "EOF while parsing a list at line 1 column 75"},
      {R"(["alice",)", "EOF while parsing a value at line 1 column 9"},
      {R"({"account":"a",)" + pk + "} x", "trailing characters at line 1 column 97"},
      {R"({"account":"a",)" + pk + "}\n\n  }", "trailing characters at line 3 column 3"},
      {R"({"account":"a","public_key":")" + std::string(63, 'a') + R"("})",
       "Odd number of digits at line 1 column 93"},
      {R"({"account":"a","public_key":"00g0"})",
       "Invalid character 'g' at position 2 at line 1 column 34"},
      {R"({"account":"a","public_key":"0\u00e90"})",
       "Invalid character '\u00c3' at position 1 at line 1 column 38"},
      {R"({"account":"a",)" + pk + R"(,"group_id":"abc"})", "Odd number of digits at line 1 column 111"},
      {R"({"account":"a" "x":1})", "expected `,` or `}` at line 1 column 16"},
      {R"({"account" "a"})", "expected `:` at line 1 column 12"},
      {R"({"account")", "EOF while parsing an object at line 1 column 10"},
      {R"({"account":"a",)", "EOF while parsing a value at line 1 column 15"},
      {R"({"account":"a")", "EOF while parsing an object at line 1 column 14"},
      {R"({"account":)", "EOF while parsing a value at line 1 column 11"},
      {R"({"account":"a)", "EOF while parsing a string at line 1 column 13"},
      {R"({5:1})", "key must be a string at line 1 column 2"},
      {R"({"account":"a",})", "trailing comma at line 1 column 16"},
      {R"({"account":"a\q"})", "invalid escape at line 1 column 15"},
      {R"({"account":"a\u12x4"})", "invalid escape at line 1 column 18"},
      {R"({"account":"a\u12)", "EOF while parsing a string at line 1 column 17"},
      {R"({"account":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 18"},
      {R"({"account":"\ud800x"})", "unexpected end of hex escape at line 1 column 19"},
      {R"({"account":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 24"},
      {"{\"account\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      {"{\"account\":\"\xff\"}", "invalid unicode code point at line 1 column 14"},
      // Inside a skipped value.
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
      {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
      {R"({"x":[1)", "EOF while parsing a list at line 1 column 7"},
      {R"({"x":{"a":1)", "EOF while parsing an object at line 1 column 11"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":tx})", "expected ident at line 1 column 7"},
      {R"({"x":"\x"})", "invalid escape at line 1 column 8"},
  };
  // Every input must fail, and the message must match character for character, including its
  // position.
  for (const auto& c : cases) {
    auto m = parse_session_meta(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error(), c.fault) << c.text;
  }
}

// The unknown field holds 200000 levels of nested arrays, and the parse must still succeed, with
// the empty public key accepted.
TEST(SessionMeta, DeepNestingInASkippedValueNeedsNoStack) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  auto m = parse_session_meta(R"({"x":)" + deep + R"(,"account":"a","public_key":""})");
  ASSERT_TRUE(m.has_value()) << m.error();
}

// The file is named session.json inside the directory that the lock's descriptor refers to.
TEST(SessionMeta, ReadAndWriteTheFile) {
  TempDir dir;
  auto turn = DirectoryLock::acquire(dir.path(), {});
  ASSERT_TRUE(turn.has_value());
  const int fd = turn->fd();
  const auto missing = read_session_meta(fd);
  ASSERT_FALSE(missing.has_value());
  // A missing file reads as "no session here:" followed by the OS message.
  EXPECT_EQ(missing.error(), Error::state("no session here: No such file or directory (os error 2)"));

  std::filesystem::create_directory(dir / "session.json");
  // A directory in the file's place makes both the read and the write fail with error 21.
  EXPECT_EQ(read_session_meta(fd).error(),
            Error::state("no session here: Is a directory (os error 21)"));
  EXPECT_EQ(write_session_meta(fd, alice()).error(),
            Error::state("cannot write: Is a directory (os error 21)"));
  std::filesystem::remove(dir / "session.json");

  write_file(dir / "session.json", {});
  // An empty file is reported as corrupt, carrying the parser's EOF message at column 0.
  EXPECT_EQ(read_session_meta(fd).error(),
            Error::state("corrupt: EOF while parsing a value at line 1 column 0"));

  ASSERT_TRUE(write_session_meta(fd, alice()).has_value());
  EXPECT_EQ(as_chars(read_file(dir / "session.json")), encode_session_meta(alice()));
  // The written file's mode is 0666 with the process umask removed, and no session.json.tmp is
  // left behind.
  EXPECT_EQ(testing::mode_of(dir / "session.json"), 0666u & ~testing::current_umask());
  auto back = read_session_meta(fd);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, alice());
  EXPECT_FALSE(std::filesystem::exists(dir / "session.json.tmp"));

  // A directory removed while it is open holds nothing and takes nothing.
  std::filesystem::create_directory(dir / "gone");
  auto gone = DirectoryLock::acquire(dir / "gone", {});
  ASSERT_TRUE(gone.has_value());
  std::filesystem::remove(dir / "gone");
  // Once the open directory is removed, a read gives the same error as a missing file, and a write
  // fails with "No such file or directory".
  EXPECT_EQ(read_session_meta(gone->fd()).error(), missing.error());
  EXPECT_EQ(write_session_meta(gone->fd(), alice()).error(),
            Error::state("cannot write: No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace lumafen
