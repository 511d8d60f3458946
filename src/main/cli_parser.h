#pragma once
// Matches an argument list against a CommandDef. Our own small parser for a
// fixed grammar: global options before or after the subcommand, "--opt value"
// and "--opt=value", a lone "--" ending the options, -h/--help everywhere, a
// help subcommand and -V/--version on the top level.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "main/cli.h"
#include "main/cli_definition.h"

namespace lumafen {

struct ArgMatches {
  const SubcommandDef* subcommand = nullptr;
  // Every option of the subcommand and every global option has exactly one
  // value here (given, from its environment variable, or its default); each
  // positional has its given values, in order. All values passed validation.
  std::map<std::string, std::vector<std::string>, std::less<>> values;

  const std::string& one(std::string_view id) const;
  const std::vector<std::string>& all(std::string_view id) const;
};

std::variant<ArgMatches, CliExit> match_arguments(const CommandDef& def, std::span<const std::string> args);

// Decimal digits with one optional leading '+', at most 2^64 - 1.
std::optional<std::uint64_t> parse_u64_value(std::string_view s);

}  // namespace lumafen
