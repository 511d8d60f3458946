/*
 * Tests parse_cli directly, with a lambda standing in for the process environment. A table maps
 * each argument list, with or without LUMAFEN_RELAY, either to the parsed Cli (directory, relay
 * and command) or to an early exit, given by its status, stream and a piece of its text. Further
 * tests pin the version line, the bare call, and the wording and order of the help pages. parse
 * adds the program name and checks the environment lookups, cli builds expected results on the
 * defaults kDir and kRelay, and line_with picks out one line of help to check.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "main/cli.h"

namespace lumafen {
namespace {

using Stream = CliExit::Stream;

// An expected early exit. In the table, help and version exit 0 on standard output, and usage
// errors and the bare call exit 2 on standard error.
struct Exit {
  int status;
  Stream stream;
  std::string contains;  // a piece of the parser's text that names the fault
};

// An absent relay_env means LUMAFEN_RELAY is unset, while "" means it is set to empty. The two
// differ: a bare call with "" is a usage error rather than the help page.
struct Case {
  std::vector<std::string> args;  // without the program path
  std::optional<std::string> relay_env;
  std::variant<Cli, Exit> expected;
};

// What the parser falls back to when --dir, --relay and LUMAFEN_RELAY are all absent; the
// top-level help must show the same defaults.
const std::string kDir = "./lumafen-session";
const std::string kRelay = "http://127.0.0.1:8443";

// One overload per command kind, so a row names only its command and overrides dir or relay only
// when it tests them.
Cli cli(Command::Init c, std::string dir = kDir, std::string relay = kRelay) { return {dir, relay, {c}}; }
Cli cli(Command::Publish c, std::string dir = kDir, std::string relay = kRelay) { return {dir, relay, {c}}; }
Cli cli(Command::Invite c, std::string dir = kDir, std::string relay = kRelay) { return {dir, relay, {c}}; }
Cli cli(Command::Send c, std::string dir = kDir, std::string relay = kRelay) { return {dir, relay, {c}}; }
Cli cli(Command::Watch c, std::string dir = kDir, std::string relay = kRelay) { return {dir, relay, {c}}; }
Cli cli(Command::Status c, std::string dir = kDir, std::string relay = kRelay) { return {dir, relay, {c}}; }

// Every usage error shares status 2 and standard error; only the fragment of text varies from row
// to row.
Exit usage(std::string contains) { return {2, Stream::Stderr, std::move(contains)}; }

// argv[0] is the program name, which the parser skips. The lambda answers only LUMAFEN_RELAY and
// counts every lookup, so each row, including help, version and failing parses, also checks that
// the variable was read exactly once.
CliOutcome parse(const std::vector<std::string>& args, const std::optional<std::string>& relay_env) {
  std::vector<std::string> argv = {"lumafen"};
  argv.insert(argv.end(), args.begin(), args.end());
  int lookups = 0;
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    ++lookups;
    if (name == "LUMAFEN_RELAY") return relay_env;
    return std::nullopt;
  };
  CliOutcome out = parse_cli(argv, env);
  EXPECT_EQ(lookups, 1) << "LUMAFEN_RELAY is read exactly once";
  return out;
}

// Brackets make empty and unusual arguments visible in the trace; {"send", ""} shows as `lumafen
// [send] []`.
std::string describe(const Case& c) {
  std::string s = "lumafen";
  for (const auto& a : c.args) s += " [" + a + "]";
  if (c.relay_env) s += " with LUMAFEN_RELAY=[" + *c.relay_env + "]";
  return s;
}

// The largest std::uint64_t, 2^64 - 1. The table checks that --packages and --interval accept it
// and that 18446744073709551616 is rejected.
constexpr std::uint64_t kMax = 18446744073709551615ull;

TEST(ParseCli, Table) {
  // Some rows pin less obvious rules. `--dir=a=b` splits only at the first '='. `--packages -1`
  // takes -1 for an option and reports the value as missing, while `--packages=-1` reports an
  // invalid value. `+7` and `007` both give 7. LUMAFEN_RELAY is used even when empty, and an
  // invalid one is ignored when --relay is given.
  const Case cases[] = {
      // Words of send, and the lone "--".
      {{"send", "hello", "world"}, {}, cli(Command::Send{{"hello", "world"}})},
      {{"send"}, {}, cli(Command::Send{{}})},
      {{"send", "a", "--", "b"}, {}, cli(Command::Send{{"a", "b"}})},
      {{"send", "--", "-x"}, {}, cli(Command::Send{{"-x"}})},
      {{"send", "--", "a", "--", "--dir"}, {}, cli(Command::Send{{"a", "--", "--dir"}})},
      {{"send", "-"}, {}, cli(Command::Send{{"-"}})},
      {{"send", ""}, {}, cli(Command::Send{{""}})},
      {{"send", "-x"}, {}, usage("unexpected argument '-x'")},
      {{"send", "--loud", "hi"}, {}, usage("unexpected argument '--loud'")},
      {{"send", "-5"}, {}, usage("unexpected argument '-5'")},
      {{"send", "\xff"}, {}, usage("not valid UTF-8")},

      // Global options before and after the subcommand, both spellings.
      {{"--dir", "/tmp/s", "send", "hi"}, {}, cli(Command::Send{{"hi"}}, "/tmp/s")},
      {{"send", "hi", "--dir", "/tmp/s"}, {}, cli(Command::Send{{"hi"}}, "/tmp/s")},
      {{"--dir=/tmp/s", "send", "hi"}, {}, cli(Command::Send{{"hi"}}, "/tmp/s")},
      {{"send", "hi", "--dir=/tmp/s"}, {}, cli(Command::Send{{"hi"}}, "/tmp/s")},
      {{"--relay", "http://r", "send", "hi"}, {}, cli(Command::Send{{"hi"}}, kDir, "http://r")},
      {{"send", "hi", "--relay=http://r"}, {}, cli(Command::Send{{"hi"}}, kDir, "http://r")},
      {{"--dir=a=b", "status"}, {}, cli(Command::Status{}, "a=b")},
      {{"--dir", "a", "send", "--dir", "b"}, {}, usage("cannot be used multiple times")},
      {{"send", "--", "--dir", "x"}, {}, cli(Command::Send{{"--dir", "x"}})},

      // LUMAFEN_RELAY: used when --relay is absent, also when empty.
      {{"status"}, "http://192.0.2.1", cli(Command::Status{}, kDir, "http://192.0.2.1")},
      {{"status", "--relay", "http://a"}, "http://192.0.2.1", cli(Command::Status{}, kDir, "http://a")},
      {{"status"}, "", cli(Command::Status{}, kDir, "")},
      {{"status"}, {}, cli(Command::Status{}, kDir, kRelay)},
      {{"status"}, "\xff", usage("LUMAFEN_RELAY is not valid UTF-8")},
      {{"status", "--relay", "http://a"}, "\xff", cli(Command::Status{}, kDir, "http://a")},
      {{"--relay=", "send", "hi"}, {}, cli(Command::Send{{"hi"}}, kDir, "")},
      {{"--relay", "", "status"}, {}, cli(Command::Status{}, kDir, "")},
      {{"--relay", "\xff", "status"}, {}, usage("'--relay <RELAY>' is not valid UTF-8")},
      {{"status", "--relay", "no url at all"}, {}, cli(Command::Status{}, kDir, "no url at all")},

      // Counts.
      {{"init", "alice"}, {}, cli(Command::Init{"alice", 20})},
      {{"init", "alice", "--packages", "+7"}, {}, cli(Command::Init{"alice", 7})},
      {{"init", "--packages=0", "alice"}, {}, cli(Command::Init{"alice", 0})},
      {{"init", "alice", "--packages", "007"}, {}, cli(Command::Init{"alice", 7})},
      {{"init", "alice", "--packages", "18446744073709551615"}, {}, cli(Command::Init{"alice", kMax})},
      {{"init", "alice", "--packages", "18446744073709551616"}, {}, usage("'18446744073709551616' for '--packages <PACKAGES>'")},
      {{"init", "alice", "--packages", "99999999999999999999"}, {}, usage("larger than 18446744073709551615")},
      {{"init", "alice", "--packages", "-1"}, {}, usage("a value is required for '--packages <PACKAGES>'")},
      {{"init", "alice", "--packages=-1"}, {}, usage("invalid value '-1' for '--packages <PACKAGES>'")},
      {{"init", "alice", "--packages", "1.5"}, {}, usage("invalid value '1.5' for '--packages <PACKAGES>'")},
      {{"init", "alice", "--packages", ""}, {}, usage("invalid value '' for '--packages <PACKAGES>'")},
      {{"init", "alice", "--packages="}, {}, usage("invalid value '' for '--packages <PACKAGES>'")},
      {{"init", "alice", "--packages", "+"}, {}, usage("invalid value '+'")},
      {{"init", "alice", "--packages", "++7"}, {}, usage("invalid value '++7'")},
      {{"init", "alice", "--packages", " 7"}, {}, usage("invalid value ' 7'")},
      {{"init", "alice", "--packages", "7 "}, {}, usage("invalid value '7 '")},
      {{"init", "alice", "--packages", "0x10"}, {}, usage("invalid value '0x10'")},
      {{"init", "alice", "--packages"}, {}, usage("a value is required for '--packages <PACKAGES>'")},
      {{"publish"}, {}, cli(Command::Publish{20})},
      {{"publish", "--packages", "3"}, {}, cli(Command::Publish{3})},
      {{"--packages", "3", "publish"}, {}, usage("unexpected argument '--packages'")},
      {{"watch"}, {}, cli(Command::Watch{2})},
      {{"watch", "--interval", "0"}, {}, cli(Command::Watch{0})},
      {{"watch", "--interval=18446744073709551615"}, {}, cli(Command::Watch{kMax})},
      {{"watch", "--interval", "-3"}, {}, usage("'--interval <INTERVAL>'")},
      {{"init", "alice", "--interval", "3"}, {}, usage("unexpected argument '--interval'")},

      // Texts and the directory.
      {{"init", ""}, {}, cli(Command::Init{"", 20})},
      {{"init", "\xc3\xa9l\xc3\xa8ve"}, {}, cli(Command::Init{"\xc3\xa9l\xc3\xa8ve", 20})},
      {{"init", "al\xff"}, {}, usage("'<ACCOUNT>' is not valid UTF-8")},
      {{"invite", "\xc0\xaf"}, {}, usage("'<PEER>' is not valid UTF-8")},
      {{"--dir", "s\xff\xfe", "init", "alice"}, {}, cli(Command::Init{"alice", 20}, "s\xff\xfe")},
      {{"--dir", "", "init", "alice"}, {}, usage("invalid value '' for '--dir <DIR>'")},
      {{"init", "alice", "--dir="}, {}, usage("invalid value '' for '--dir <DIR>'")},
      {{"init", "help"}, {}, cli(Command::Init{"help", 20})},
      {{"invite", "bob"}, {}, cli(Command::Invite{"bob"})},

      // Missing and extra arguments.
      {{"invite"}, {}, usage("<PEER>")},
      {{"init"}, {}, usage("<ACCOUNT>")},
      {{"init", "--packages", "5"}, {}, usage("<ACCOUNT>")},
      {{"invite", "bob", "carol"}, {}, usage("unexpected argument 'carol'")},
      {{"accept", "now"}, {}, usage("unexpected argument 'now'")},
      {{"frobnicate"}, {}, usage("unrecognized subcommand 'frobnicate'")},
      {{"stauts"}, {}, usage("a similar subcommand exists: 'status'")},
      {{"status", "--dri", "x"}, {}, usage("a similar option exists: '--dir'")},
      {{"--", "init", "alice"}, {}, usage("unexpected argument 'init'")},
      {{"--dir", "x"}, {}, usage("a subcommand is required")},
      {{"--"}, {}, usage("a subcommand is required")},
      {{"--dir"}, {}, usage("a value is required for '--dir <DIR>'")},
      {{"--relay", "--dir", "x", "status"}, {}, usage("a value is required for '--relay <RELAY>'")},

      // Help and version.
      {{"--version"}, {}, Exit{0, Stream::Stdout, "lumafen 0.1.0\n"}},
      {{"-V"}, {}, Exit{0, Stream::Stdout, "lumafen 0.1.0\n"}},
      {{"--dir", "x", "--version", "init"}, {}, Exit{0, Stream::Stdout, "lumafen 0.1.0\n"}},
      {{"init", "--version"}, {}, usage("unexpected argument '--version'")},
      {{"init", "alice", "-V"}, {}, usage("unexpected argument '-V'")},
      {{"--version=1"}, {}, usage("unexpected value '1' for '--version'")},
      {{"--help"}, {}, Exit{0, Stream::Stdout, "Usage: lumafen [OPTIONS] <COMMAND>"}},
      {{"-h"}, {}, Exit{0, Stream::Stdout, "Usage: lumafen [OPTIONS] <COMMAND>"}},
      {{"help"}, {}, Exit{0, Stream::Stdout, "Usage: lumafen [OPTIONS] <COMMAND>"}},
      {{"--dir", "x", "help"}, {}, Exit{0, Stream::Stdout, "Usage: lumafen [OPTIONS] <COMMAND>"}},
      {{"help", "init"}, {}, Exit{0, Stream::Stdout, "Usage: lumafen init [OPTIONS] <ACCOUNT>"}},
      {{"help", "help"}, {}, Exit{0, Stream::Stdout, "Usage: lumafen help [COMMAND]"}},
      {{"help", "nope"}, {}, usage("unrecognized subcommand 'nope'")},
      {{"help", "init", "alice"}, {}, usage("unexpected argument 'alice'")},
      {{"init", "--help"}, {}, Exit{0, Stream::Stdout, "Usage: lumafen init [OPTIONS] <ACCOUNT>"}},
      {{"send", "hi", "-h"}, {}, Exit{0, Stream::Stdout, "Usage: lumafen send [OPTIONS] [TEXT]..."}},
      {{"send", "--", "-h"}, {}, cli(Command::Send{{"-h"}})},
      {{"--help=x"}, {}, usage("unexpected value 'x' for '--help'")},

      // Called bare: help on standard error unless LUMAFEN_RELAY counts as given.
      {{}, {}, Exit{2, Stream::Stderr, "Usage: lumafen [OPTIONS] <COMMAND>"}},
      {{}, "http://192.0.2.1", usage("a subcommand is required")},
      {{}, "", usage("a subcommand is required")},
  };

  // SCOPED_TRACE tags every failure inside the loop with the row's command line, so a failing row
  // can be found among the many.
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c));
    const CliOutcome got = parse(c.args, c.relay_env);
    // A row expecting a Cli. If the parse exits instead, the row is reported with the exit's text
    // and skipped, since nothing would be there to compare.
    if (const auto* want = std::get_if<Cli>(&c.expected)) {
      const auto* cli = std::get_if<Cli>(&got);
      if (!cli) {
        ADD_FAILURE() << "parse failed:\n" << std::get<CliExit>(got).text;
        continue;
      }
      // Compared as native strings, so the directory must come through byte for byte, as in the
      // "s\xff\xfe" row. path's own comparison goes by elements and would take "a//b" as equal to
      // "a/b".
      EXPECT_EQ(cli->dir.native(), want->dir.native());
      EXPECT_EQ(cli->relay, want->relay);
      // The command variants are compared with ==, which checks both which command it is and its
      // fields, such as the words of send or the count of init.
      EXPECT_TRUE(cli->command == want->command);
      continue;
    }
    // A row expecting an exit; a parse that yields a Cli fails the row instead.
    const auto& want = std::get<Exit>(c.expected);
    const auto* exit = std::get_if<CliExit>(&got);
    if (!exit) {
      ADD_FAILURE() << "parse succeeded";
      continue;
    }
    EXPECT_EQ(exit->status, want.status);
    EXPECT_EQ(exit->stream, want.stream);
    // The piece may appear anywhere in the text: in an error's first line, or in the middle of a
    // help page.
    EXPECT_NE(exit->text.find(want.contains), std::string::npos) << exit->text;
    // Parser errors start with "error: " and must also carry a usage line after a blank line and
    // end with the --help hint. The bare call also exits 2, but its text is the full help without
    // that prefix, so it is left out of this check.
    if (want.status == 2 && exit->text.starts_with("error: ")) {
      EXPECT_NE(exit->text.find("\n\nUsage: lumafen"), std::string::npos) << exit->text;
      EXPECT_TRUE(exit->text.ends_with("For more information, try '--help'.\n")) << exit->text;
    }
  }
}

// The table only checks that the text contains the version line; this test pins it as the whole
// text.
TEST(ParseCli, VersionIsExactlyOneLine) {
  const auto got = parse({"--version"}, std::nullopt);
  EXPECT_EQ(std::get<CliExit>(got).text, "lumafen 0.1.0\n");
}

// A bare call prints exactly the --help text, but as a failure: status 2 rather than 0. The table
// also shows it goes to standard error.
TEST(ParseCli, BareCallShowsTheTopLevelHelp) {
  const auto bare = std::get<CliExit>(parse({}, std::nullopt));
  const auto help = std::get<CliExit>(parse({"--help"}, std::nullopt));
  EXPECT_EQ(bare.text, help.text);
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(help.status, 0);
}

// Anything other than a successful exit on standard output gives "(no help)". That string contains
// none of the looked-for pieces, so the checks on it fail rather than read a missing value.
std::string help_of(const std::vector<std::string>& args) {
  const auto got = parse(args, std::nullopt);
  const auto* exit = std::get_if<CliExit>(&got);
  if (!exit || exit->status != 0 || exit->stream != Stream::Stdout) return "(no help)";
  return exit->text;
}

// The line of `text` that contains `needle`, or "".
std::string line_with(const std::string& text, std::string_view needle) {
  const auto at = text.find(needle);
  if (at == std::string::npos) return "";
  // rfind finds the line feed before the match. When there is none it gives npos, and npos + 1
  // wraps to 0, the start of the text. For "a\nbc\n" and the needle "c": at is 3, start is 2 and
  // the line is "bc". When no line feed follows the match, the length is huge and substr takes the
  // rest of the text.
  const auto start = text.rfind('\n', at) + 1;
  return text.substr(start, text.find('\n', at) - start);
}

// Each subcommand's line must start with two spaces and its name, and the subcommands must appear
// in the order given in rows.
TEST(CliHelp, TopLevelListsSubcommandsInOrderAndTheOptions) {
  const std::string help = help_of({"--help"});
  EXPECT_TRUE(help.starts_with("Lumafen client\n")) << help;
  const char* rows[][2] = {
      {"init", "Create an identity and publish key packages so others can reach you"},
      {"publish", "Publish more key packages"},
      {"invite", "Start a conversation with another account"},
      {"accept", "Check for an invitation and join it"},
      {"send", "Send a message"},
      {"recv", "Collect and print anything waiting"},
      {"watch", "Poll for messages until interrupted"},
      {"status", "Show this session's state"},
      {"help", "Print this message or the help of the given subcommand(s)"},
  };
  // Each description must be found past the previous one. The first is compared with 0, which the
  // "Lumafen client" heading always precedes.
  std::size_t last = 0;
  for (const auto& [name, about] : rows) {
    const std::string line = line_with(help, about);
    EXPECT_TRUE(line.starts_with("  " + std::string(name) + " ")) << line;
    const auto at = help.find(about);
    EXPECT_GT(at, last) << name << " is out of order";
    last = at;
  }
  // Each option's line carries its description, its environment variable and its default together,
  // so all three are looked for on that one line.
  const std::string dir = line_with(help, "--dir <DIR>");
  EXPECT_NE(dir.find("Directory holding this session's sealed state"), std::string::npos) << dir;
  EXPECT_NE(dir.find("[default: ./lumafen-session]"), std::string::npos) << dir;
  const std::string relay = line_with(help, "--relay <RELAY>");
  EXPECT_NE(relay.find("Relay base URL"), std::string::npos) << relay;
  EXPECT_NE(relay.find("LUMAFEN_RELAY"), std::string::npos) << relay;
  EXPECT_NE(relay.find("[default: http://127.0.0.1:8443]"), std::string::npos) << relay;
  EXPECT_NE(line_with(help, "--version").find("-V"), std::string::npos);
  EXPECT_NE(line_with(help, "--help").find("-h"), std::string::npos);
}

// A subcommand page opens with its own description and lists the global options too. It leaves out
// --version, which only the top level offers.
TEST(CliHelp, SubcommandPagesShowTheirArguments) {
  const std::string init = help_of({"init", "--help"});
  EXPECT_TRUE(init.starts_with("Create an identity and publish key packages so others can reach you\n")) << init;
  EXPECT_NE(line_with(init, "<ACCOUNT>  ").find("Your `Lumafen` ID"), std::string::npos) << init;
  const std::string packages = line_with(init, "--packages <PACKAGES>");
  EXPECT_NE(packages.find("How many single-use key packages to publish [default: 20]"), std::string::npos) << init;
  EXPECT_NE(line_with(init, "--dir <DIR>"), "") << "globals are listed on every page";
  EXPECT_EQ(line_with(init, "--version"), "") << "no version option below the top level";

  // publish's --packages shows the same default as init's but not init's description, so the two
  // options are checked separately.
  const std::string publish = help_of({"help", "publish"});
  const std::string bare = line_with(publish, "--packages <PACKAGES>");
  EXPECT_NE(bare.find("[default: 20]"), std::string::npos) << publish;
  EXPECT_EQ(bare.find("How many"), std::string::npos) << publish;

  EXPECT_NE(line_with(help_of({"invite", "-h"}), "<PEER>  ").find("Their `Lumafen` ID"), std::string::npos);
  EXPECT_NE(line_with(help_of({"send", "-h"}), "[TEXT]...  ").find("What to say"), std::string::npos);
  // watch's interval line gives the unit and the default of 2 that the table expects for a bare
  // `watch`.
  const std::string watch = line_with(help_of({"watch", "-h"}), "--interval <INTERVAL>");
  EXPECT_NE(watch.find("Seconds between polls [default: 2]"), std::string::npos) << watch;
}

}  // namespace
}  // namespace lumafen
