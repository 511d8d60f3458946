// Texts that a save of recv or watch used up are shown even when something
// after the state file's rename fails, and a save that finds its directory
// gone before the rename uses nothing up: across the disturbed run and the
// next recv every text is shown once. strace holds the save at a chosen
// system call of the main thread, and may fail it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/process.h"
#include "e2e/support/run_outcome.h"
#include "e2e/support/strace.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/users.h"

namespace lumafen::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto WAIT = 60s;  // for what must come; generous for sanitizer builds

constexpr const char* REPLACED = "session directory was replaced during this run";

// Every trace is detached and let go once the held call shows in the log:
// a run that exits while a tracer is attached fails the leak check of a
// sanitizer build, so even an injected fault is held at the call's exit
// until the tracer is gone.
struct Disturbance {
  const char* name;
  const char* syscall;
  int when;            // the same for recv and for a watch's first poll
  const char* inject;  // the tampering, held until let go
  // A call held at its exit shows its result in the log; one held at its
  // entry shows only its start.
  bool held_at_exit;
  std::function<bool(const std::string& call, const fs::path& dir)> is_it;
  bool moves;    // the directory is renamed to a sibling path while the call is held
  bool uses_up;  // whether the rename of the save happens, using the texts up
  const char* error;  // the State text the run fails with; nullptr: any
};

// A call on the directory's own descriptor, which strace shows by its path.
bool on_dir(const std::string& call, const fs::path& dir) {
  return call.find("<" + dir.string() + ">") != std::string::npos;
}

// The first save of a run syncs "state.lumafen.tmp", renames it over
// "state.lumafen" and syncs the directory: its second fsync. The fault is
// in place once its result shows in the log.
const Disturbance FAILED_DIRECTORY_SYNC = {
    "the save's directory fsync fails with EIO", "fsync", 2, "error=EIO:delay_exit=120s", true,
    [](const std::string& call, const fs::path& dir) {
      return on_dir(call, dir) && call.find(" = -1 EIO ") != std::string::npos;
    },
    false, true, nullptr};
const Disturbance MOVED_AT_DIRECTORY_SYNC = {
    "the directory is moved away during the save's directory fsync", "fsync", 2, "delay_enter=120s", false, on_dir,
    true, true, REPLACED};
// The run's locks: the open, then the turn before the fetch, then the turn
// after it, whose save is the one that uses the fetched texts up. Held once
// that lock is taken, before anything of the save. (Moved at the turn before
// the fetch, the run would fail to find its session instead.)
const Disturbance MOVED_BEFORE_SAVE = {
    "the directory is moved away once the save's turn has its lock", "flock", 3, "delay_exit=120s", true,
    [](const std::string& call, const fs::path& dir) {
      return on_dir(call, dir) && call.find("LOCK_EX") != std::string::npos && call.find(" = 0") != std::string::npos;
    },
    true, false, REPLACED};

struct Case {
  const char* command;
  const Disturbance& disturbance;
  // Sent while the call is held, as a ctrl-c would be: it takes effect only
  // once the texts and the failure after them are written.
  int signal = 0;
};
const Case CASES[] = {
    {"recv", FAILED_DIRECTORY_SYNC},
    {"recv", FAILED_DIRECTORY_SYNC, SIGTERM},
    {"watch", FAILED_DIRECTORY_SYNC},
    {"recv", MOVED_AT_DIRECTORY_SYNC},
    {"watch", MOVED_AT_DIRECTORY_SYNC},
    {"recv", MOVED_BEFORE_SAVE},
};

const std::string WATCHING = "watching as bob (ctrl-c to stop)";

// The `when`-th logged call of `syscall` once it shows as held: with its
// result when `at_exit`. Empty when it did not come.
std::string held_call(const fs::path& log, const std::string& syscall, int when, bool at_exit) {
  const auto until = std::chrono::steady_clock::now() + WAIT;
  const auto n = static_cast<std::size_t>(when);
  for (;;) {
    const auto calls = main_thread_calls(log, {syscall});
    if (calls.size() >= n && (!at_exit || calls[n - 1].find(") = ") != std::string::npos)) return calls[n - 1];
    if (std::chrono::steady_clock::now() >= until) return {};
    std::this_thread::sleep_for(10ms);
  }
}

TEST(UsedUpTexts, TextsTheSaveUsedUpAreShownOnceWhateverDisturbsIt) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  const auto [alice, bob] = start_conversation(scratch, relay.url(), "bob", 1, Sealing::Cheap);
  const fs::path bob_dir = fs::canonical(bob.dir);
  int row = 0;
  for (const Case& c : CASES) {
    const Disturbance& d = c.disturbance;
    SCOPED_TRACE(std::string(c.command) + ": " + d.name + (c.signal ? ", with a SIGTERM" : ""));
    ++row;
    std::vector<std::string> sent;
    for (int i = 1; i <= 3; ++i) {
      sent.push_back("row " + std::to_string(row) + " text " + std::to_string(i));
      const auto r = alice.run({"send", sent.back()});
      ASSERT_EQ(r.out, "sent\n") << r.err;
    }

    const bool watch = std::string(c.command) == "watch";
    const std::vector<std::string> args = watch ? std::vector<std::string>{"watch", "--interval", "1"}
                                                : std::vector<std::string>{"recv"};
    const auto log = scratch / ("row-" + std::to_string(row) + ".trace");
    const Trace trace{{d.syscall},
                      std::string(d.syscall) + ":" + d.inject + ":when=" + std::to_string(d.when),
                      log,
                      true};
    const std::string files_before = session_files(bob);
    const auto entries_before = session_entries(bob);
    auto run = start_traced(bob, args, trace);
    const std::string held = held_call(log, d.syscall, d.when, d.held_at_exit);
    const fs::path moved = scratch / ("bob.moved-" + std::to_string(row));
    if (!held.empty() && d.moves) fs::rename(bob.dir, moved);
    if (!held.empty() && c.signal) kill(run->pid(), c.signal);
    let_go(run->pid());
    ASSERT_FALSE(held.empty()) << "the run was not held at its " << d.syscall << " #" << d.when << ": "
                               << run->err();
    EXPECT_TRUE(d.is_it(held, bob_dir)) << "held at " << held;

    ProcessResult r;
    std::vector<std::string> shown_when_failed;
    if (watch) {
      // The poll's failure comes after its texts, and the watch goes on.
      const bool failed = run->wait_for_err("! ", WAIT);
      shown_when_failed = texts_of(run->out(), {WATCHING});
      // A watch with no failed poll would never end by itself.
      run->send_signal(failed ? SIGINT : SIGKILL);
      r = run->wait();
      EXPECT_TRUE(failed) << "no poll failed";
      EXPECT_EQ(r.signal, SIGINT) << r.out << r.err;
      EXPECT_TRUE(r.out.starts_with(WATCHING + "\n")) << r.out;
      const auto errs = lines_of(r.err);
      ASSERT_FALSE(errs.empty());
      if (d.error) {
        EXPECT_EQ(errs[0], "! local state: " + std::string(d.error));
      }
      for (const auto& line : errs) EXPECT_TRUE(line.starts_with("! ")) << r.err;
    } else {
      r = ended(*run, WAIT);
      if (c.signal) {
        EXPECT_EQ(r.signal, c.signal) << r.out << r.err;
      } else {
        EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
      }
      const auto errs = lines_of(r.err);
      ASSERT_EQ(errs.size(), 1u) << r.err;
      if (d.error) {
        EXPECT_EQ(errs[0], "Error: State(\"" + std::string(d.error) + "\")");
      } else {
        EXPECT_TRUE(errs[0].starts_with("Error: ")) << r.err;
      }
    }
    auto shown = texts_of(r.out, {WATCHING});
    if (watch) {
      EXPECT_EQ(shown_when_failed, shown) << "every text came before the failure";
    }
    EXPECT_EQ(shown, d.uses_up ? sent : std::vector<std::string>{})
        << "shown by the disturbed run, which wrote:\n" << r.out << r.err;

    User later = bob;
    if (d.moves) later.dir = moved;
    if (!d.uses_up) {
      EXPECT_EQ(session_files(later), files_before) << "the disturbed run wrote in its directory";
      EXPECT_EQ(session_entries(later), entries_before);
    }
    const auto next = later.run({"recv"});
    EXPECT_EQ(next.exit_status, 0) << next.err;
    const auto after = texts_of(next.out, {"nothing waiting"});
    shown.insert(shown.end(), after.begin(), after.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, sent) << "shown by the disturbed run: " << r.out << "and by the next recv: " << next.out;
    // The next row goes on in the directory where this one's texts were used up.
    if (d.moves && fs::exists(moved)) fs::rename(moved, bob.dir);
  }
}

}  // namespace
}  // namespace lumafen::test
