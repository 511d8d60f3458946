// A signal that ends recv or watch after the save that used its texts up,
// but before they were all printed, loses none of them: the texts are shown
// by that run or by the next recv. strace places the signal at a chosen
// system call of the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "e2e/support/process.h"
#include "e2e/support/run_outcome.h"
#include "e2e/support/strace.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/users.h"

namespace lumafen::test {
namespace {

using namespace std::chrono_literals;

constexpr auto WAIT = 60s;  // for what must come; generous for sanitizer builds

// Where in the run the signal lands: at the `when`-th `syscall` of the main
// thread (on standard output only, if `on_output`), which `is_it`
// recognises in the log.
struct Place {
  const char* name;
  const char* syscall;
  bool on_output;
  int recv_when;
  int watch_when;
  std::function<bool(const std::string& call, const std::filesystem::path& dir)> is_it;
};

// The first save of a run writes "state.lumafen.tmp", syncs it, renames it
// over "state.lumafen" and syncs the directory; "session.json" stays.
const Place DIRECTORY_SYNC = {"the save's directory fsync", "fsync", false, 2, 2,
                              [](const std::string& call, const std::filesystem::path& dir) {
                                return call.find("<" + std::filesystem::canonical(dir).string() + ">") !=
                                       std::string::npos;
                              }};
// For watch the line it starts with comes first.
const Place FIRST_TEXT_LINE = {"the first text line", "write", true, 1, 2,
                               [](const std::string& call, const std::filesystem::path&) {
                                 return call.starts_with("write(1<") && call.find(", \"< ") != std::string::npos;
                               }};

enum class From {
  Inside,   // raised in the main thread as the call begins, as strace injects it
  Outside,  // sent to the process while the call is held, as a ctrl-c would be
};

struct Case {
  const char* command;
  const Place& place;
  From from;
  int signal;
  const char* signal_name;
};
const Case CASES[] = {
    {"recv", DIRECTORY_SYNC, From::Inside, SIGINT, "SIGINT"},
    {"recv", DIRECTORY_SYNC, From::Outside, SIGTERM, "SIGTERM"},
    {"recv", FIRST_TEXT_LINE, From::Inside, SIGHUP, "SIGHUP"},
    {"watch", DIRECTORY_SYNC, From::Outside, SIGINT, "SIGINT"},
    {"watch", FIRST_TEXT_LINE, From::Inside, SIGTERM, "SIGTERM"},
};

std::vector<std::string> arguments_of(const Case& c) {
  if (std::string(c.command) == "watch") return {"watch", "--interval", "1"};
  return {c.command};
}

TEST(Signals, ASignalBetweenTheSaveAndThePrintedTextsLosesNone) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  const auto [alice, bob] = start_conversation(scratch, relay.url(), "bob", 1, Sealing::Cheap);
  int row = 0;
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.command) + ", " + c.signal_name + (c.from == From::Inside ? " at " : " during ") +
                 c.place.name);
    ++row;
    std::vector<std::string> sent;
    for (int i = 1; i <= 3; ++i) sent.push_back("row " + std::to_string(row) + " text " + std::to_string(i));
    {
      // The sends take turns on alice's session; their key derivations overlap.
      std::vector<std::future<ProcessResult>> sends;
      for (const auto& text : sent)
        sends.push_back(std::async(std::launch::async, [&alice, &text] { return alice.run({"send", text}); }));
      for (auto& s : sends) ASSERT_EQ(s.get().out, "sent\n");
    }

    const int when = std::string(c.command) == "watch" ? c.place.watch_when : c.place.recv_when;
    const std::string at = std::string(c.place.syscall) + ":when=" + std::to_string(when);
    const auto log = scratch / ("row-" + std::to_string(row) + ".trace");
    ProcessResult killed;
    if (c.from == From::Inside) {
      const Trace trace{{c.place.syscall}, at + ":signal=" + c.signal_name, log, false, c.place.on_output};
      killed = ended(*start_traced(bob, arguments_of(c), trace), WAIT);
    } else {
      // Detached, so the signal goes to lumafen itself.
      const Trace trace{{c.place.syscall}, at + ":delay_enter=120s", log, true, c.place.on_output};
      auto run = start_traced(bob, arguments_of(c), trace);
      const auto held = wait_for_calls(log, {c.place.syscall}, when, WAIT);
      if (held.size() == static_cast<std::size_t>(when)) kill(run->pid(), c.signal);
      let_go(run->pid());
      killed = ended(*run, WAIT);
    }
    EXPECT_EQ(killed.signal, c.signal) << killed.out << killed.err;

    const auto calls = main_thread_calls(log, {c.place.syscall});
    ASSERT_GE(calls.size(), static_cast<std::size_t>(when)) << "the run made fewer calls than expected";
    EXPECT_TRUE(c.place.is_it(calls[when - 1], bob.dir)) << "the signal landed at " << calls[when - 1];

    auto shown = texts_of(killed.out, {"watching as bob (ctrl-c to stop)"});
    const auto next = bob.run({"recv"});
    EXPECT_EQ(next.exit_status, 0) << next.err;
    const auto later = texts_of(next.out, {"nothing waiting"});
    shown.insert(shown.end(), later.begin(), later.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, sent) << "shown by the run that was ended: " << killed.out;
  }
}

}  // namespace
}  // namespace lumafen::test
