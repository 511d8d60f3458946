#pragma once
// The texts the command-line parser writes of its own: help pages, usage
// lines and usage errors.
#include <optional>
#include <string>
#include <string_view>

#include "main/cli_definition.h"

namespace lumafen {

// The help subcommand's own about text.
inline constexpr std::string_view help_subcommand_about =
    "Print this message or the help of the given subcommand(s)";

// sub == nullptr means the top-level command.
std::string usage_line(const CommandDef& def, const SubcommandDef* sub);
std::string render_help(const CommandDef& def, const SubcommandDef* sub);
std::string render_help_of_help(const CommandDef& def);
std::string render_version(const CommandDef& def);

// "error: ..." with an optional tip, the usage line of the context and a
// pointer to --help.
std::string render_usage_error(const CommandDef& def, const SubcommandDef* sub, std::string_view message,
                               const std::optional<std::string>& tip);
// The same for an error inside the help subcommand.
std::string render_help_usage_error(const CommandDef& def, std::string_view message,
                                    const std::optional<std::string>& tip);

}  // namespace lumafen
