/*
 * Keeps flags in a map ordered by name and fills them from a list of arguments. Defining a flag
 * returns a pointer into its map entry, and parsing later writes to that same place, so flags have
 * to be defined before parse runs. Parsing assigns as it goes: flags set ahead of an error keep
 * their new values.
 */
#include "cli/flags.h"

#include "cli/integer.h"
#include "text/quote.h"

#include <stdexcept>
#include <utility>

namespace tallycard::cli {
namespace {

ParseOutcome failure(std::string message) {
  return ParseOutcome{ParseStatus::kError, std::move(message), 0};
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

std::int64_t* FlagSet::int64Flag(std::string name, std::int64_t value, std::string usage) {
  Flag flag{Kind::kInt64, value, {}, value == 0 ? std::string() : std::to_string(value), std::move(usage)};
  return &define(std::move(name), std::move(flag)).Int;
}

std::string* FlagSet::stringFlag(std::string name, std::string value, std::string usage) {
  std::string shown = value.empty() ? std::string() : text::quote(value);
  Flag flag{Kind::kString, 0, std::move(value), std::move(shown), std::move(usage)};
  return &define(std::move(name), std::move(flag)).Text;
}

FlagSet::Flag& FlagSet::define(std::string name, Flag flag) {
  if (name.empty() || name.front() == '-' || name.find('=') != std::string::npos) {
    throw std::invalid_argument("flag name cannot be given on a command line: " + name);
  }
  // On a duplicate, try_emplace leaves the existing flag untouched. Map entries never move, so
  // pointers handed out earlier survive later definitions.
  auto [it, added] = flags_.try_emplace(std::move(name), std::move(flag));
  if (!added) throw std::invalid_argument("flag redefined: " + it->first);
  return it->second;
}

std::string_view FlagSet::assign(Flag& flag, std::string_view value) {
  switch (flag.Type) {
    case Kind::kString:
      flag.Text.assign(value);
      return {};
    case Kind::kInt64: {
      const IntegerResult parsed = parseInteger(value);
      switch (parsed.Status) {
        case IntegerStatus::kOk:
          flag.Int = parsed.Value;
          return {};
        case IntegerStatus::kSyntax:
          return "parse error";
        case IntegerStatus::kRange:
          return "value out of range";
      }
    }
  }
  // Reached only when a switch above meets a value it does not list.
  return "parse error";
}

ParseOutcome FlagSet::parse(std::span<const std::string> args) {
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // A lone "-" ends the flags too and is not consumed.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        // The "--" counts as consumed; what follows is left alone, even with a leading dash.
        ++next;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failure("bad flag syntax: " + arg);
    ++next;

    // "=" is searched from the second character: the name cannot be empty.
    bool hasValue = false;
    std::string_view value;
    // "-n=a=b" splits at the first "=" into "n" and "a=b". "-n=" carries an empty value, which
    // hasValue tells apart from no value.
    if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }

    const auto found = flags_.find(name);
    if (found == flags_.end()) {
      if (name == "help" || name == "h") return ParseOutcome{ParseStatus::kHelp, {}, 0};
      return failure("flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue) {
      if (next == args.size()) return failure("flag needs an argument: -" + std::string(name));
      // Taken whatever it looks like: "-n -5" assigns "-5" to n.
      value = args[next++];
    }
    // An empty reason means that the value was stored.
    if (const std::string_view reason = assign(found->second, value); !reason.empty()) {
      return failure("invalid value " + text::quote(value) + " for flag -" + std::string(name) + ": " +
                     std::string(reason));
    }
  }
  // For "-n 5 x" the loop stops at "x" with next at 2, the index of the first argument left over.
  return ParseOutcome{ParseStatus::kOk, {}, next};
}

std::string FlagSet::usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    out += "  -";
    out += name;
    switch (flag.Type) {
      case Kind::kInt64: out += " int"; break;
      case Kind::kString: out += " string"; break;
    }
    out += "\n    \t";
    // Later lines of a long usage keep the indentation of the first.
    for (const char c : flag.Usage) {
      out.push_back(c);
      if (c == '\n') out += "    \t";
    }
    if (!flag.DefaultText.empty()) out += " (default " + flag.DefaultText + ")";
    out.push_back('\n');
  }
  return out;
}

}  // namespace tallycard::cli
