/*
 * Describes the lumafen command line as data: two global options and eight subcommands, each with
 * its options and positionals, plus the texts shown in help. The parser and the help renderer both
 * read this one CommandDef, so a change here changes what input is accepted and what help prints,
 * together. The environment is consulted only while the definition is built. The value found there
 * is stored in it for the parser to apply later.
 */
#include "main/cli_definition.h"

#include "main/settings.h"

namespace lumafen {

// Linear search by exact name, first match wins. nullptr means the name is unknown, which the
// parser reports with a tip.
const SubcommandDef* CommandDef::find_subcommand(std::string_view wanted) const {
  for (const auto& s : subcommands)
    if (s.name == wanted) return &s;
  return nullptr;
}

namespace {
// Shared by init and publish, so both default to 20 packages. publish passes no help text, so its
// help row shows only the default.
OptionDef packages_option(std::optional<std::string> help) {
  return OptionDef{.id = "packages",
                   .long_name = "packages",
                   .value_name = "PACKAGES",
                   .help = std::move(help),
                   .default_value = "20",
                   .env_name = {},
                   .env_value = {},
                   .type = ValueType::U64};
}
}  // namespace

CommandDef build_cli(const EnvLookup& env) {
  CommandDef def;
  def.name = "lumafen";
  def.version = program_version();
  def.about = "Lumafen client";

  // Both global options have a default, so after a successful parse dir and relay are always
  // present for parse_cli to read with one(). --dir is a Path and so must not be empty. --relay
  // can also come from LUMAFEN_RELAY, whose value is read right here, once.
  def.global_options = {
      OptionDef{.id = "dir",
                .long_name = "dir",
                .value_name = "DIR",
                .help = "Directory holding this session's sealed state",
                .default_value = "./lumafen-session",
                .env_name = {},
                .env_value = {},
                .type = ValueType::Path},
      OptionDef{.id = "relay",
                .long_name = "relay",
                .value_name = "RELAY",
                .help = "Relay base URL",
                .default_value = "http://127.0.0.1:8443",
                .env_name = "LUMAFEN_RELAY",
                .env_value = env("LUMAFEN_RELAY"),
                .type = ValueType::Text},
  };

  // This order is the order of the Commands section in help and of the list given when no
  // subcommand is named. send's text is optional and repeatable, so a bare send matches with an
  // empty list. watch's interval defaults to 2 seconds.
  def.subcommands = {
      SubcommandDef{
          .name = "init",
          .about = "Create an identity and publish key packages so others can reach you",
          .options = {packages_option("How many single-use key packages to publish")},
          .positionals = {PositionalDef{.id = "account",
                                        .value_name = "ACCOUNT",
                                        .help = "Your `Lumafen` ID",
                                        .required = true,
                                        .many = false,
                                        .type = ValueType::Text}},
      },
      SubcommandDef{
          .name = "publish",
          .about = "Publish more key packages",
          .options = {packages_option(std::nullopt)},
          .positionals = {},
      },
      SubcommandDef{
          .name = "invite",
          .about = "Start a conversation with another account",
          .options = {},
          .positionals = {PositionalDef{.id = "peer",
                                        .value_name = "PEER",
                                        .help = "Their `Lumafen` ID",
                                        .required = true,
                                        .many = false,
                                        .type = ValueType::Text}},
      },
      SubcommandDef{.name = "accept", .about = "Check for an invitation and join it", .options = {}, .positionals = {}},
      SubcommandDef{
          .name = "send",
          .about = "Send a message",
          .options = {},
          .positionals = {PositionalDef{.id = "text",
                                        .value_name = "TEXT",
                                        .help = "What to say",
                                        .required = false,
                                        .many = true,
                                        .type = ValueType::Text}},
      },
      SubcommandDef{.name = "recv", .about = "Collect and print anything waiting", .options = {}, .positionals = {}},
      SubcommandDef{
          .name = "watch",
          .about = "Poll for messages until interrupted",
          .options = {OptionDef{.id = "interval",
                                .long_name = "interval",
                                .value_name = "INTERVAL",
                                .help = "Seconds between polls",
                                .default_value = "2",
                                .env_name = {},
                                .env_value = {},
                                .type = ValueType::U64}},
          .positionals = {},
      },
      SubcommandDef{.name = "status", .about = "Show this session's state", .options = {}, .positionals = {}},
  };
  return def;
}

// Uses the process's own environment through the EnvLookup overload.
CommandDef build_cli() { return build_cli(process_environment()); }

}  // namespace lumafen
