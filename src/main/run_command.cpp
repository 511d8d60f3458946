#include "main/run_command.h"

#include <optional>
#include <string>
#include <variant>

#include "common/held_signals.h"
#include "common/os_error.h"
#include "common/secret.h"
#include "main/cli.h"
#include "main/output.h"
#include "main/passphrase.h"
#include "main/printed_lines.h"
#include "relay/curl_library.h"
#include "relay/relay_client.h"
#include "session/conversation/accept.h"
#include "session/conversation/collect.h"
#include "session/conversation/delivery_tag.h"
#include "session/conversation/invite.h"
#include "session/conversation/key_packages.h"
#include "session/conversation/send.h"
#include "session/store/session.h"

namespace lumafen {

namespace {

// What every subcommand is lent for the length of the run.
struct Run {
  const Cli& cli;
  const std::string& passphrase;
  Runtime& runtime;
};

// Each subcommand runs the same frame: the session (created for init, opened
// for the rest), then the relay (all but status), then its operations, and
// its lines only after the operation they report has succeeded. So a session
// failure shows before the relay is contacted, and an unreachable relay
// before anything the operation itself would check.

// Said once for each wait, so a run that seems to hang tells why.
void tell_lock_wait() { print_error_line(lines::waiting_for_turn()); }

Result<Session> open_for(const Run& run) { return open_session(run.cli.dir, run.passphrase, tell_lock_wait); }
Result<RelayClient> connect_for(const Run& run) { return connect_relay(run.runtime, run.cli.relay); }

void print_received(const std::vector<std::string>& texts) {
  for (const auto& text : texts) print_line(lines::received(text));
}

// A save can fail after it has used the texts up; they are shown before its
// error, since no later collect would bring them again.
Status show_collected(Collected collected, bool say_when_empty) {
  if (collected.texts.empty() && say_when_empty && !collected.save_failure) print_line(lines::nothing_waiting());
  print_received(collected.texts);
  if (collected.save_failure) return fail(std::move(*collected.save_failure));
  return {};
}

// A failed publish leaves the saved session behind; `publish` completes it.
Status run_subcommand(const Run& run, const Command::Init& init) {
  auto session = create_session(run.cli.dir, init.account, run.passphrase, DEFAULT_KDF, tell_lock_wait);
  if (!session) return fail(std::move(session.error()));
  auto relay = connect_for(run);
  if (!relay) return fail(std::move(relay.error()));
  if (auto done = publish_key_packages(*session, *relay, init.packages); !done) return done;
  for (const auto& line : lines::init(init.account, run.cli.dir, init.packages)) print_line(line);
  return {};
}

Status run_subcommand(const Run& run, const Command::Publish& publish) {
  auto session = open_for(run);
  if (!session) return fail(std::move(session.error()));
  auto relay = connect_for(run);
  if (!relay) return fail(std::move(relay.error()));
  if (auto done = publish_key_packages(*session, *relay, publish.packages); !done) return done;
  print_line(lines::published(publish.packages));
  return {};
}

Status run_subcommand(const Run& run, const Command::Invite& invite) {
  auto session = open_for(run);
  if (!session) return fail(std::move(session.error()));
  auto relay = connect_for(run);
  if (!relay) return fail(std::move(relay.error()));
  if (auto done = invite_peer(*session, *relay, invite.peer); !done) return done;
  print_line(lines::invited(invite.peer));
  return {};
}

Status run_subcommand(const Run& run, const Command::Accept&) {
  auto session = open_for(run);
  if (!session) return fail(std::move(session.error()));
  auto relay = connect_for(run);
  if (!relay) return fail(std::move(relay.error()));
  auto joined = accept_invitation(*session, *relay);
  if (!joined) return fail(std::move(joined.error()));
  print_line(*joined ? lines::joined() : lines::nothing_waiting());
  return {};
}

Status run_subcommand(const Run& run, const Command::Send& send) {
  auto session = open_for(run);
  if (!session) return fail(std::move(session.error()));
  auto relay = connect_for(run);
  if (!relay) return fail(std::move(relay.error()));
  std::string text;
  for (std::size_t i = 0; i < send.text.size(); ++i) {
    if (i > 0) text.push_back(' ');
    text += send.text[i];
  }
  if (auto done = send_message(*session, *relay, text); !done) return done;
  print_line(lines::sent());
  return {};
}

Status run_subcommand(const Run& run, const Command::Recv&) {
  auto session = open_for(run);
  if (!session) return fail(std::move(session.error()));
  auto relay = connect_for(run);
  if (!relay) return fail(std::move(relay.error()));
  // A collect's save uses its texts up, so from just before it until the
  // last of them is written no terminating signal may end the run:
  // `until_shown` holds them back and lets them go at the end of its scope.
  std::optional<HeldSignals> until_shown;
  auto collected = collect_messages(*session, *relay, [&] { until_shown.emplace(); });
  if (!collected) return fail(std::move(collected.error()));
  return show_collected(std::move(*collected), true);
}

// Never returns once the loop has begun: a signal from outside ends it. The
// one session and the one relay client (with the issuer key fetched at
// connect) serve every poll; a failed poll is reported and the next one
// tries again.
Status run_subcommand(const Run& run, const Command::Watch& watch) {
  auto session = open_for(run);
  if (!session) return fail(std::move(session.error()));
  auto relay = connect_for(run);
  if (!relay) return fail(std::move(relay.error()));
  print_line(lines::watching(session->meta.account));
  for (;;) {
    {
      // As in recv: held from the save to the poll's last line.
      std::optional<HeldSignals> until_shown;
      auto collected = collect_messages(*session, *relay, [&] { until_shown.emplace(); });
      const Status poll = collected ? show_collected(std::move(*collected), false) : fail(collected.error());
      if (!poll) print_error_line(lines::poll_failed(poll.error()));
    }
    // From the end of one poll to the start of the next, so polls never overlap.
    run.runtime.sleep_seconds(watch.interval);
  }
}

// Never contacts the relay and writes nothing.
Status run_subcommand(const Run& run, const Command::Status&) {
  auto session = open_for(run);
  if (!session) return fail(std::move(session.error()));
  const bool has_conversation = session->meta.group_id.has_value();
  print_line(lines::status_account(session->meta.account));
  print_line(lines::status_conversation(has_conversation));
  if (!has_conversation) return {};
  auto tag = delivery_tag(*session);
  if (!tag) return fail(std::move(tag.error()));
  print_line(lines::status_delivery_tag(*tag));
  return {};
}

}  // namespace

CommandResult run_command(Runtime& runtime) {
  const Cli cli = parse_cli();
  // Opening libcurl is the slowest step of start-up; a worker does it while
  // the session is opened. status never talks to the relay.
  if (!std::holds_alternative<Command::Status>(cli.command.value)) preload_curl(runtime);
  // After the parse, so help and usage errors never read it.
  std::string passphrase = read_passphrase();
  const WipeOnExit wipe_passphrase(passphrase);

  const Run run{cli, passphrase, runtime};
  Status done = std::visit([&run](const auto& command) { return run_subcommand(run, command); }, cli.command.value);
  if (!done) return std::unexpected(box_error(std::move(done.error())));

  // The work is done and saved; still tell the caller that lines were lost.
  if (auto err = output_failure())
    return std::unexpected(box_error(Error::state("cannot write to standard output: " + os_error_text(*err))));
  return {};
}

}  // namespace lumafen
