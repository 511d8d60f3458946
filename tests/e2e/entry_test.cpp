// The built binary as a process: exit statuses, streams, and closed or
// broken standard descriptors.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/process.h"

namespace lumafen::test {
namespace {

// A directory that holds no session, so every subcommand fails there.
std::string absent_dir() {
  // The process id keeps runs of this suite in separate processes apart; neither this path nor its
  // parent is ever created, and the usage test below checks that the parent still does not exist.
  return (std::filesystem::temp_directory_path() / ("lumafen-absent-" + std::to_string(getpid())) / "none")
      .string();
}

// Each call starts a fresh process of the built binary and collects its exit status or signal
// along with both streams.
ProcessResult lumafen(const std::vector<std::string>& args, ProcessOptions options = {}) {
  return run_process(lumafen_binary(), args, options);
}

ProcessOptions with_env(std::vector<std::string> env) {
  ProcessOptions o;
  o.env = std::move(env);
  return o;
}

// Standard input is closed unless a caller asks otherwise, so no run can block waiting for input.
ProcessOptions streams(Fd out, Fd err, Fd in = Fd::Closed) {
  ProcessOptions o;
  o.in = in;
  o.out = out;
  o.err = err;
  return o;
}

// One line means the only newline is the final character: "Error: State(\"x\")\n" passes, while an
// empty string fails the first test and two lines fail the last one.
bool is_one_error_line(const std::string& err) {
  return err.starts_with("Error: ") && err.ends_with(")\n") && err.find('\n') == err.size() - 1;
}

TEST(Entry, VersionIsExactlyOneLine) {
  const auto r = lumafen({"--version"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "lumafen 0.1.0\n");
  EXPECT_EQ(r.err, "");
}

// The cases split into three statuses: 0 for help and version text on standard output, 1 for a
// failure at run time with a single error line, and 2 for a usage error whose text includes the
// usage line.
TEST(Entry, ExitStatuses) {
  enum class Where { Out, Err };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    Where where;  // the one stream that is written
  } cases[] = {
      {{"--help"}, {}, 0, Where::Out},
      {{"-V"}, {}, 0, Where::Out},
      {{"help", "send"}, {}, 0, Where::Out},
      {{"watch", "-h"}, {}, 0, Where::Out},
      {{"--dir", absent_dir(), "status"}, {}, 1, Where::Err},
      {{"--dir", absent_dir(), "send", "hi"}, {"LUMAFEN_RELAY=http://127.0.0.1:9"}, 1, Where::Err},
      {{}, {}, 2, Where::Err},
      {{}, {"LUMAFEN_RELAY="}, 2, Where::Err},
      {{"--dir", "x"}, {}, 2, Where::Err},
      {{"init"}, {}, 2, Where::Err},
      {{"init", "alice", "--version"}, {}, 2, Where::Err},
      {{"init", "alice", "--packages", "1.5"}, {}, 2, Where::Err},
      {{"--dir=", "status"}, {}, 2, Where::Err},
      {{"launch"}, {}, 2, Where::Err},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets show empty and odd arguments exactly, so "--dir=" appears as " [--dir=] [status]"
    // in the trace, and a run with no arguments shows as an empty trace.
    for (const auto& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE(shown);
    const auto r = lumafen(c.args, with_env(c.env));
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    if (c.where == Where::Out) {
      EXPECT_NE(r.out, "");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err, "");
    }
    if (c.status == 1) {
      EXPECT_TRUE(is_one_error_line(r.err)) << r.err;
    }
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Usage: lumafen"), std::string::npos) << r.err;
    }
  }
}

TEST(Entry, BareCallShowsHelpOnStandardError) {
  const auto bare = lumafen({});
  const auto help = lumafen({"--help"});
  EXPECT_EQ(bare.exit_status, 2);
  EXPECT_EQ(bare.err, help.out);
}

// The parser ends these runs before any session work, so the directory that
// init would create never appears.
TEST(Entry, HelpVersionAndUsageErrorsTouchNoFile) {
  // Placing the directory beside "none" means one check on the parent shows that nothing was
  // created, not even the shared parent.
  const auto dir = std::filesystem::path(absent_dir()).parent_path() / "untouched";
  const std::vector<std::string> runs[] = {
      {"--dir", dir.string(), "init", "alice", "--help"},
      {"--dir", dir.string(), "--version", "init", "alice"},
      {"--dir", dir.string(), "init", "alice", "--packages", "1.5"},
      {"--dir", dir.string(), "init", "alice", "--version"},
      {"--dir", dir.string(), "init", "al\xff"},
  };
  for (const auto& args : runs) {
    const auto r = lumafen(args, with_env({"LUMAFEN_PASSPHRASE=p"}));
    // Help or version output gives 0 and a usage error gives 2, so one check covers every run in
    // the list.
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 2) << r.err;
    // The last argument names the failing run in the message, because every run shares the same
    // leading arguments.
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path())) << args.back();
  }
}

TEST(Entry, RunsWithStandardOutputClosed) {
  // With standard output closed, printing version or help text must still end with status 0.
  EXPECT_EQ(lumafen({"--version"}, streams(Fd::Closed, Fd::Pipe)).exit_status, 0);
  EXPECT_EQ(lumafen({"--help"}, streams(Fd::Closed, Fd::Pipe)).exit_status, 0);
  const auto failed = lumafen({"--dir", absent_dir(), "status"}, streams(Fd::Closed, Fd::Pipe));
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_TRUE(is_one_error_line(failed.err)) << failed.err;
}

TEST(Entry, RunsWithStandardErrorClosed) {
  EXPECT_EQ(lumafen({"--dir", absent_dir(), "status"}, streams(Fd::Pipe, Fd::Closed)).exit_status, 1);
  EXPECT_EQ(lumafen({"init"}, streams(Fd::Pipe, Fd::Closed)).exit_status, 2);
  const auto version = lumafen({"--version"}, streams(Fd::Pipe, Fd::Closed));
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "lumafen 0.1.0\n");
}

TEST(Entry, RunsWithEveryStandardDescriptorClosed) {
  const auto r = lumafen({"--dir", absent_dir(), "status"}, streams(Fd::Closed, Fd::Closed, Fd::Closed));
  EXPECT_EQ(r.exit_status, 1);
}

// Without SIGPIPE ignored these writes would kill the process instead.
TEST(Entry, BrokenPipesLoseTheTextButKeepTheStatus) {
  // Standard error is a pipe whose reader has already gone, so writing the error line fails; the
  // process must still exit with its own status.
  const auto failed = lumafen({"--dir", absent_dir(), "status"}, streams(Fd::Pipe, Fd::BrokenPipe));
  // An empty signal field means the process ended by exiting rather than being killed.
  EXPECT_EQ(failed.signal, std::nullopt);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(lumafen({"--version"}, streams(Fd::BrokenPipe, Fd::Pipe)).exit_status, 0);
  EXPECT_EQ(lumafen({"--help"}, streams(Fd::BrokenPipe, Fd::Pipe)).exit_status, 0);
  EXPECT_EQ(lumafen({"launch"}, streams(Fd::Pipe, Fd::BrokenPipe)).exit_status, 2);
}

TEST(Entry, RuntimeThatCannotBeBuiltAborts) {
  // New threads get stacks as large as this limit, which no address space
  // can hold, so the first worker cannot start.
  ProcessOptions huge_stacks;
  // 100 << 40 bytes is 100 TiB for each thread's stack.
  huge_stacks.stack_limit = 100ull << 40;
  const auto r = lumafen({"--version"}, huge_stacks);
  // Building the runtime fails before any subcommand runs, and the process aborts instead of
  // exiting with a status.
  EXPECT_EQ(r.signal, SIGABRT) << r.err;
  EXPECT_NE(r.err.find("Failed building the Runtime: Os { code: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "") << "no command runs, not even version output";
}

}  // namespace
}  // namespace lumafen::test
