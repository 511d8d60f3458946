#include "main/run_command.h"

#include <string>
#include <variant>

#include "common/os_error.h"
#include "common/secret.h"
#include "main/cli.h"
#include "main/output.h"
#include "main/passphrase.h"

namespace lumafen {

namespace {

// What every subcommand is lent for the length of the run.
struct Run {
  const Cli& cli;
  const std::string& passphrase;
  Runtime& runtime;
};

Status not_available() { return fail(Error::state("not available in this build")); }

// Each subcommand runs the same frame: the session (created for init, opened
// for the rest), then the relay (all but status), then its operations, and
// its lines only after the operation they report has succeeded.

Status run_subcommand(const Run&, const Command::Init&) { return not_available(); }
Status run_subcommand(const Run&, const Command::Publish&) { return not_available(); }
Status run_subcommand(const Run&, const Command::Invite&) { return not_available(); }
Status run_subcommand(const Run&, const Command::Accept&) { return not_available(); }
Status run_subcommand(const Run&, const Command::Send&) { return not_available(); }
Status run_subcommand(const Run&, const Command::Recv&) { return not_available(); }
Status run_subcommand(const Run&, const Command::Watch&) { return not_available(); }
// Never contacts the relay and writes nothing.
Status run_subcommand(const Run&, const Command::Status&) { return not_available(); }

}  // namespace

CommandResult run_command(Runtime& runtime) {
  const Cli cli = parse_cli();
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
