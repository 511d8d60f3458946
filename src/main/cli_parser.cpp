/*
 * Matches a raw argument list against a CommandDef and returns either the values collected or the
 * exit the process should take instead. Matcher walks the arguments once, left to right. Options
 * are looked up in the scope reached so far, the first bare word picks the subcommand or the help
 * subcommand, and later words fill positionals in order. finish then checks required positionals
 * and fills missing options from the environment value or the default. Failures become a CliExit
 * with status 2 and text for stderr; help and version exit with 0 on stdout.
 */
#include "main/cli_parser.h"

#include <algorithm>
#include <set>

#include "common/bytes.h"
#include "common/utf8.h"
#include "main/cli_help.h"

namespace lumafen {

// Precondition: id was stored with at least one value. finish stores every option that has a
// default or an environment value, but it may store an optional positional as an empty list, so
// such positionals are read with all().
const std::string& ArgMatches::one(std::string_view id) const { return values.find(id)->second.front(); }

const std::vector<std::string>& ArgMatches::all(std::string_view id) const { return values.find(id)->second; }

// Accepts one leading '+' and then one or more digits: "+7" gives 7, while "" and "+" give
// nothing.
std::optional<std::uint64_t> parse_u64_value(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Refuses before the multiply-and-add would wrap. For "18446744073709551615" the last step has
    // v 1844674407370955161 and d 5, where (max-5)/10 equals v, so it passes; with d 6 the bound
    // drops to 1844674407370955160 and the value is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

namespace {

// User input shown inside an error line, kept printable as UTF-8.
std::string shown(std::string_view raw) { return utf8_lossy(as_bytes(raw)); }

// Levenshtein distance kept in a single row. diag carries the previous row's value at j-1 before
// that cell is overwritten. "stats" to "status" is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The candidate closest to `typed`, when one is close enough to be a slip.
std::optional<std::string> similar(std::string_view typed, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  // Starting the best distance at 3 admits only distances 0 to 2. Because the comparison is
  // strict, a tie keeps the earlier candidate.
  std::size_t best_d = 3;
  for (const auto& c : candidates) {
    std::size_t d = edit_distance(typed, c);
    // A typed prefix of at least two characters counts as one edit, so "st" suggests "status"
    // although its edit distance is 4.
    if (typed.size() >= 2 && c.starts_with(typed)) d = std::min<std::size_t>(d, 1);
    // The candidate must be longer than the distance, so a name reachable only by rewriting it
    // entirely is never suggested.
    if (d < best_d && d < c.size()) {
      best = c;
      best_d = d;
    }
  }
  return best;
}

class Matcher {
 public:
  Matcher(const CommandDef& def, std::span<const std::string> args) : def_(def), args_(args) {}

  std::variant<ArgMatches, CliExit> run() {
    bool options_ended = false;
    // i_ starts at 1 to skip the program path. take_option advances i_ when it consumes a separate
    // value word, so the loop must read i_ again after each call.
    for (i_ = 1; i_ < args_.size(); ++i_) {
      const std::string& a = args_[i_];
      // Only the first "--" ends options. Later ones are plain words, and "-" alone is never an
      // option.
      if (!options_ended && a == "--") {
        options_ended = true;
        continue;
      }
      if (!options_ended && a.size() > 1 && a[0] == '-') {
        if (auto e = take_option(a)) return *e;
        continue;
      }
      // Before a subcommand is chosen, a word after "--" is refused, and find_option sees only the
      // global options.
      if (!sub_) {
        if (options_ended) return error("unexpected argument '" + shown(a) + "' found");
        // help takes over all the remaining arguments. Values from options before it are not used.
        if (a == "help") return help_subcommand(i_ + 1);
        sub_ = def_.find_subcommand(a);
        if (!sub_) return error("unrecognized subcommand '" + shown(a) + "'", subcommand_tip(a));
        continue;
      }
      if (auto e = take_positional(a)) return *e;
    }
    return finish();
  }

 private:
  std::optional<CliExit> take_option(const std::string& a) {
    // -h renders help for the scope reached so far: "lumafen -h init" shows the top-level page,
    // "lumafen init -h" shows the init page, and no later argument is read.
    if (a == "-h" || a == "--help") return CliExit{0, CliExit::Stream::Stdout, render_help(def_, sub_)};
    if (a == "-V" || a == "--version") {
      if (!sub_) return CliExit{0, CliExit::Stream::Stdout, render_version(def_)};
      return error("unexpected argument '" + a + "' found",
                   "'" + a + "' is accepted only before the subcommand name");
    }
    // A single-dash word other than -h and -V is never an option. The tip compares it without the
    // dash, so "-dir" suggests "--dir".
    if (!a.starts_with("--")) {
      std::optional<std::string> tip;
      if (auto s = similar(std::string_view(a).substr(1), option_names())) tip = "did you mean '--" + *s + "'?";
      return error("unexpected argument '" + shown(a) + "' found", tip);
    }

    const std::string_view body = std::string_view(a).substr(2);
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    std::optional<std::string> inline_value;
    if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));

    // "--help" and a top-level "--version" were handled above. Reaching here with either name
    // means the argument carried "=value", so inline_value is set.
    if (name == "help" || (name == "version" && !sub_))
      return error("unexpected value '" + shown(*inline_value) + "' for '--" + std::string(name) +
                   "' found; no more were expected");

    const OptionDef* opt = find_option(name);
    if (!opt) {
      std::optional<std::string> tip;
      if (auto s = similar(name, option_names())) tip = "a similar option exists: '--" + *s + "'";
      // After a subcommand, --version is not a known option, so this tip, which explains where it
      // belongs, replaces any similar-name tip.
      if (name == "version") tip = "'--version' is accepted only before the subcommand name";
      return error("unexpected argument '" + shown(a) + "' found", tip);
    }
    const std::string label = "'--" + opt->long_name + " <" + opt->value_name + ">'";

    std::string value;
    if (inline_value) {
      value = std::move(*inline_value);
    } else {
      if (i_ + 1 >= args_.size()) return error("a value is required for " + label + " but none was supplied");
      const std::string& next = args_[i_ + 1];
      // A following word that starts with '-' is not taken as the value, though "-" alone is; the
      // tip shows the '=' form, which accepts such a value.
      if (next.size() > 1 && next[0] == '-')
        return error("a value is required for " + label + " but none was supplied",
                     "to give a value that begins with '-', write '--" + opt->long_name + "=" + shown(next) + "'");
      value = next;
      ++i_;
    }

    // Repeats are caught by id after the value has been consumed, so "--dir a --dir b" fails on
    // the second.
    if (!given_.insert(opt->id).second) return error("the argument " + label + " cannot be used multiple times");
    if (auto e = check_value(opt->type, value, label)) return e;
    m_.values[opt->id] = {std::move(value)};
    return std::nullopt;
  }

  std::optional<CliExit> take_positional(const std::string& a) {
    const auto& ps = sub_->positionals;
    // Skips single positionals that are already filled. A many positional is never skipped, so it
    // takes every later word. For init, "init alice bob" fills account with alice and then refuses
    // bob.
    while (next_positional_ < ps.size() && !ps[next_positional_].many &&
           m_.values.contains(ps[next_positional_].id))
      ++next_positional_;
    if (next_positional_ >= ps.size()) return error("unexpected argument '" + shown(a) + "' found");
    const PositionalDef& p = ps[next_positional_];
    if (auto e = check_value(p.type, a, "'<" + p.value_name + ">'")) return e;
    m_.values[p.id].push_back(a);
    return std::nullopt;
  }

  std::optional<CliExit> check_value(ValueType type, std::string_view v, const std::string& label) {
    switch (type) {
      case ValueType::Text:
        if (!utf8_valid(v)) return error("the value of " + label + " is not valid UTF-8");
        break;
      case ValueType::Path:
        if (v.empty()) return error("invalid value '' for " + label + ": the value must not be empty");
        break;
      case ValueType::U64:
        if (!parse_u64_value(v)) {
          // Tells overflow apart from bad format. Here digits means an optional '+' and then only
          // digits. "+" alone passes all_of over an empty range, so the v != "+" test sends it to
          // the format message, while "99999999999999999999" gets the overflow message.
          const bool digits = !v.empty() && std::all_of(v.begin() + (v.front() == '+'), v.end(),
                                                        [](char c) { return c >= '0' && c <= '9'; });
          const char* why = digits && v != "+" ? "the number is larger than 18446744073709551615"
                                               : "expected decimal digits with an optional leading '+'";
          return error("invalid value '" + shown(v) + "' for " + label + ": " + why);
        }
        break;
    }
    return std::nullopt;
  }

  std::variant<ArgMatches, CliExit> finish() {
    if (!sub_) {
      // Only a run with just the program path and no environment value for any global option gets
      // the help page. With LUMAFEN_RELAY set, the same run is a usage error that lists the
      // subcommands.
      const bool env_given = std::any_of(def_.global_options.begin(), def_.global_options.end(),
                                         [](const OptionDef& o) { return o.env_value.has_value(); });
      // Called bare, the program shows what it can do, but still as a failure.
      if (args_.size() <= 1 && !env_given) return CliExit{2, CliExit::Stream::Stderr, render_help(def_, nullptr)};
      std::string names;
      for (const auto& s : def_.subcommands) names += (names.empty() ? "" : ", ") + s.name;
      return error("a subcommand is required but none was given", "the subcommands are " + names);
    }
    for (const auto& p : sub_->positionals) {
      if (m_.values.contains(p.id)) continue;
      if (p.required) return error("the following required argument was not provided: <" + p.value_name + ">");
      // An optional positional that was left out gets an empty list, so all() finds its id.
      m_.values[p.id] = {};
    }
    // Precedence is a value given on the line, then the environment value, then the default. An
    // environment value is validated with the variable's name as its label.
    for (const auto* list : {&sub_->options, &def_.global_options}) {
      for (const auto& o : *list) {
        if (given_.contains(o.id)) continue;
        if (o.env_name && o.env_value) {
          if (auto e = check_value(o.type, *o.env_value, *o.env_name)) return *e;
          m_.values[o.id] = {*o.env_value};
        } else if (o.default_value) {
          m_.values[o.id] = {*o.default_value};
        }
      }
    }
    m_.subcommand = sub_;
    return std::move(m_);
  }

  std::variant<ArgMatches, CliExit> help_subcommand(std::size_t from) {
    // "lumafen help" alone prints the top-level help with status 0.
    if (from >= args_.size()) return CliExit{0, CliExit::Stream::Stdout, render_help(def_, nullptr)};
    const std::string& name = args_[from];
    if (name == "help" || name == "-h" || name == "--help")
      return CliExit{0, CliExit::Stream::Stdout, render_help_of_help(def_)};
    const SubcommandDef* target = def_.find_subcommand(name);
    if (!target) {
      if (name.starts_with("-"))
        return help_error("unexpected argument '" + shown(name) + "' found", std::nullopt);
      return help_error("unrecognized subcommand '" + shown(name) + "'", subcommand_tip(name));
    }
    // Only one subcommand name may follow help; anything after it is an error.
    if (from + 1 < args_.size()) return help_error("unexpected argument '" + shown(args_[from + 1]) + "' found", std::nullopt);
    return CliExit{0, CliExit::Stream::Stdout, render_help(def_, target)};
  }

  // Subcommand options are searched first, so one of them would shadow a global option with the
  // same long name.
  const OptionDef* find_option(std::string_view name) const {
    if (sub_)
      for (const auto& o : sub_->options)
        if (o.long_name == name) return &o;
    for (const auto& o : def_.global_options)
      if (o.long_name == name) return &o;
    return nullptr;
  }

  std::vector<std::string> option_names() const {
    std::vector<std::string> names;
    if (sub_)
      for (const auto& o : sub_->options) names.push_back(o.long_name);
    for (const auto& o : def_.global_options) names.push_back(o.long_name);
    // The tip candidates include help, and version only at the top level, where it is accepted.
    names.push_back("help");
    if (!sub_) names.push_back("version");
    return names;
  }

  std::optional<std::string> subcommand_tip(std::string_view typed) const {
    std::vector<std::string> names;
    for (const auto& s : def_.subcommands) names.push_back(s.name);
    names.push_back("help");
    if (auto s = similar(typed, names)) return "a similar subcommand exists: '" + *s + "'";
    return std::nullopt;
  }

  // Quotes the usage line of the current scope, so an error after "init" shows init's usage.
  CliExit error(std::string_view message, const std::optional<std::string>& tip = std::nullopt) const {
    return CliExit{2, CliExit::Stream::Stderr, render_usage_error(def_, sub_, message, tip)};
  }

  CliExit help_error(std::string_view message, const std::optional<std::string>& tip) const {
    return CliExit{2, CliExit::Stream::Stderr, render_help_usage_error(def_, message, tip)};
  }

  const CommandDef& def_;
  std::span<const std::string> args_;
  // Index of the argument being read, shared by run and take_option.
  std::size_t i_ = 1;
  const SubcommandDef* sub_ = nullptr;
  // Moves only forward, so positionals fill in their declared order.
  std::size_t next_positional_ = 0;
  // Ids given on the line, so finish neither fills them from the environment or default nor lets
  // them repeat; std::less<> permits lookup by string_view.
  std::set<std::string, std::less<>> given_;
  ArgMatches m_;
};

}  // namespace

std::variant<ArgMatches, CliExit> match_arguments(const CommandDef& def, std::span<const std::string> args) {
  // A fresh Matcher for each call, so no state carries over from one parse to the next.
  return Matcher(def, args).run();
}

}  // namespace lumafen
