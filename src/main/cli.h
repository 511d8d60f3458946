#pragma once
// The parsed command line and the step that makes it.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "main/environment.h"

namespace lumafen {

struct Command {
  struct Init {
    std::string account;
    std::uint64_t packages;
    bool operator==(const Init&) const = default;
  };
  struct Publish {
    std::uint64_t packages;
    bool operator==(const Publish&) const = default;
  };
  struct Invite {
    std::string peer;
    bool operator==(const Invite&) const = default;
  };
  struct Accept {
    bool operator==(const Accept&) const = default;
  };
  struct Send {
    std::vector<std::string> text;
    bool operator==(const Send&) const = default;
  };
  struct Recv {
    bool operator==(const Recv&) const = default;
  };
  struct Watch {
    std::uint64_t interval;
    bool operator==(const Watch&) const = default;
  };
  struct Status {
    bool operator==(const Status&) const = default;
  };

  // Alternatives in the order of the subcommands everywhere.
  std::variant<Init, Publish, Invite, Accept, Send, Recv, Watch, Status> value;
  bool operator==(const Command&) const = default;
};

struct Cli {
  std::filesystem::path dir;  // the bytes exactly as given; never empty
  std::string relay;          // valid UTF-8, possibly empty
  Command command;
  bool operator==(const Cli&) const = default;
};

// How the process must end instead of running a command: help, version or a
// usage error, with the text the parser wrote for it.
struct CliExit {
  enum class Stream { Stdout, Stderr };
  int status;
  Stream stream;
  std::string text;
};

using CliOutcome = std::variant<Cli, CliExit>;

// Parses `args` (program path first) with LUMAFEN_RELAY looked up in `env`.
// Pure: nothing is printed and the process is left alone.
CliOutcome parse_cli(std::span<const std::string> args, const EnvLookup& env);

// The process's own arguments and environment. Help, version and usage
// errors are written out here and end the process with their status.
Cli parse_cli();

}  // namespace lumafen
