#pragma once
// The command definition: what the parser accepts and what the help shows.
#include <optional>
#include <string>
#include <vector>

#include "main/environment.h"

namespace lumafen {

enum class ValueType {
  Text,  // valid UTF-8, may be empty
  Path,  // any bytes but the empty value
  U64,   // decimal digits with one optional leading '+'
};

struct OptionDef {
  std::string id;          // also the field name in Cli/Command
  std::string long_name;   // without the leading "--"
  std::string value_name;
  std::optional<std::string> help;
  std::optional<std::string> default_value;
  std::optional<std::string> env_name;
  // The environment variable's value read while the definition was built.
  std::optional<std::string> env_value;
  ValueType type = ValueType::Text;
};

struct PositionalDef {
  std::string id;
  std::string value_name;
  std::optional<std::string> help;
  bool required = false;
  bool many = false;  // takes one or more values
  ValueType type = ValueType::Text;
};

struct SubcommandDef {
  std::string name;
  std::string about;
  std::vector<OptionDef> options;
  std::vector<PositionalDef> positionals;
};

struct CommandDef {
  std::string name;
  std::string version;
  std::string about;
  // Accepted before and after the subcommand name.
  std::vector<OptionDef> global_options;
  std::vector<SubcommandDef> subcommands;

  const SubcommandDef* find_subcommand(std::string_view name) const;
};

// Reads LUMAFEN_RELAY once through `env` and attaches it to --relay.
CommandDef build_cli(const EnvLookup& env);
CommandDef build_cli();

}  // namespace lumafen
