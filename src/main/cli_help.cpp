/*
 * Produces every text the parser prints on its own from the CommandDef: help pages, the version
 * line, usage lines and usage errors. render_help builds an about line, a usage line and sections
 * of aligned rows through append_rows. The two error renderers share one format and differ only in
 * the usage line they quote. Each function only returns a string and leaves printing to the
 * caller.
 */
#include "main/cli_help.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lumafen {

namespace {

using Row = std::pair<std::string, std::string>;

// Two aligned columns, the left one indented by two, the right one two
// spaces after the widest left entry.
void append_rows(std::string& out, const std::vector<Row>& rows) {
  // The width is the longest left entry. With left entries init and publish the width is 7, so
  // init gets 5 spaces and publish 2, and both descriptions start in the same column. A row with
  // no right part gets no trailing padding.
  std::size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  for (const auto& [left, right] : rows) {
    std::string line = "  " + left;
    if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
    out += line + "\n";
  }
}

// These four spaces plus the two from append_rows put --dir at column 6, the same column as --help
// in "  -h, --help", so options that have no short form line up under the long names.
std::string option_left(const OptionDef& o) { return "    --" + o.long_name + " <" + o.value_name + ">"; }

// Joins the help text, [env: NAME] and [default: VALUE] with single spaces. An option without help
// starts straight with its bracket, so publish's --packages shows just [default: 20].
std::string option_right(const OptionDef& o) {
  std::string s = o.help.value_or("");
  const auto add = [&s](const std::string& part) { s += s.empty() ? part : " " + part; };
  if (o.env_name) add("[env: " + *o.env_name + "]");
  if (o.default_value) add("[default: " + *o.default_value + "]");
  return s;
}

std::string positional_usage(const PositionalDef& p) {
  // Brackets show whether the value is needed: init's account gives <ACCOUNT>, and send's
  // optional, repeatable text gives [TEXT]....
  std::string s = p.required ? "<" + p.value_name + ">" : "[" + p.value_name + "]";
  if (p.many) s += "...";
  return s;
}

}  // namespace

std::string usage_line(const CommandDef& def, const SubcommandDef* sub) {
  if (!sub) return def.name + " [OPTIONS] <COMMAND>";
  std::string s = def.name + " " + sub->name + " [OPTIONS]";
  for (const auto& p : sub->positionals) s += " " + positional_usage(p);
  return s;
}

std::string render_help(const CommandDef& def, const SubcommandDef* sub) {
  std::string out = (sub ? sub->about : def.about) + "\n\nUsage: " + usage_line(def, sub) + "\n";

  if (!sub) {
    out += "\nCommands:\n";
    std::vector<Row> rows;
    for (const auto& s : def.subcommands) rows.emplace_back(s.name, s.about);
    // help is not in def.subcommands, because the parser handles it itself, so its row is added
    // here.
    rows.emplace_back("help", std::string(help_subcommand_about));
    append_rows(out, rows);
  } else if (!sub->positionals.empty()) {
    out += "\nArguments:\n";
    std::vector<Row> rows;
    for (const auto& p : sub->positionals) rows.emplace_back(positional_usage(p), p.help.value_or(""));
    append_rows(out, rows);
  }

  out += "\nOptions:\n";
  std::vector<Row> rows;
  // Subcommand options are listed before the global ones.
  if (sub)
    for (const auto& o : sub->options) rows.emplace_back(option_left(o), option_right(o));
  for (const auto& o : def.global_options) rows.emplace_back(option_left(o), option_right(o));
  rows.emplace_back("-h, --help", "Print help");
  // -V is offered only at the top level, matching the parser, which refuses it after a subcommand
  // name.
  if (!sub) rows.emplace_back("-V, --version", "Print version");
  append_rows(out, rows);
  return out;
}

std::string render_help_of_help(const CommandDef& def) {
  std::string out = std::string(help_subcommand_about) + "\n\nUsage: " + def.name + " help [COMMAND]\n\nArguments:\n";
  append_rows(out, {{"[COMMAND]", "The subcommand whose help to print"}});
  return out;
}

std::string render_version(const CommandDef& def) { return def.name + " " + def.version + "\n"; }

namespace {
std::string usage_error(std::string_view message, const std::optional<std::string>& tip, const std::string& usage) {
  // Layout: the error line, an optional indented tip, the usage line, then a pointer to --help,
  // with blank lines between them.
  std::string out = "error: " + std::string(message) + "\n\n";
  if (tip) out += "  tip: " + *tip + "\n\n";
  out += "Usage: " + usage + "\n\nFor more information, try '--help'.\n";
  return out;
}
}  // namespace

std::string render_usage_error(const CommandDef& def, const SubcommandDef* sub, std::string_view message,
                               const std::optional<std::string>& tip) {
  return usage_error(message, tip, usage_line(def, sub));
}

std::string render_help_usage_error(const CommandDef& def, std::string_view message,
                                    const std::optional<std::string>& tip) {
  // Errors inside the help subcommand quote help's own usage, not the usage of whichever
  // subcommand was named.
  return usage_error(message, tip, def.name + " help [COMMAND]");
}

}  // namespace lumafen
