#include "main/cli.h"

#include <cstdio>
#include <cstdlib>

#include "main/cli_definition.h"
#include "main/cli_parser.h"

namespace lumafen {

namespace {

std::uint64_t count(const ArgMatches& m, std::string_view id) {
  return *parse_u64_value(m.one(id));  // validated by the parser
}

Command to_command(const ArgMatches& m) {
  const std::string& name = m.subcommand->name;
  if (name == "init") return {Command::Init{m.one("account"), count(m, "packages")}};
  if (name == "publish") return {Command::Publish{count(m, "packages")}};
  if (name == "invite") return {Command::Invite{m.one("peer")}};
  if (name == "accept") return {Command::Accept{}};
  if (name == "send") return {Command::Send{m.all("text")}};
  if (name == "recv") return {Command::Recv{}};
  if (name == "watch") return {Command::Watch{count(m, "interval")}};
  return {Command::Status{}};
}

void write_all(std::FILE* f, const std::string& text) {
  // A failure to write help or an error is ignored; the status stays.
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

CliOutcome parse_cli(std::span<const std::string> args, const EnvLookup& env) {
  const CommandDef def = build_cli(env);
  auto matched = match_arguments(def, args);
  if (auto* exit = std::get_if<CliExit>(&matched)) return std::move(*exit);
  const auto& m = std::get<ArgMatches>(matched);
  return Cli{std::filesystem::path(m.one("dir")), m.one("relay"), to_command(m)};
}

Cli parse_cli() {
  CliOutcome outcome = parse_cli(process_arguments(), process_environment());
  if (auto* cli = std::get_if<Cli>(&outcome)) return std::move(*cli);
  const auto& exit = std::get<CliExit>(outcome);
  write_all(exit.stream == CliExit::Stream::Stdout ? stdout : stderr, exit.text);
  std::fflush(nullptr);
  // The runtime's workers are still running: end the process without
  // running any destructor or exit handler that they might race with.
  std::_Exit(exit.status);
}

}  // namespace lumafen
