#pragma once
// A set of named command-line flags: typed values with defaults, the
// parsing rules of a command line, and the usage text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tallycard::cli {

enum class ParseStatus { kOk, kHelp, kError };

struct ParseOutcome {
  ParseStatus Status = ParseStatus::kOk;
  std::string Message;       // kError: the one message line, without a line feed
  std::size_t Consumed = 0;  // kOk: arguments taken as flags, a closing "--" included
};

class FlagSet {
 public:
  // `name` heads the usage text: argument zero, the program as invoked.
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines a flag holding a signed 64-bit integer that starts as, and
  // defaults to, `value`. Returns where parsing stores it, valid as long as
  // the set. Throws std::invalid_argument for a name already defined or one
  // that no argument can spell (empty, starting with "-", holding "=").
  std::int64_t* int64Flag(std::string name, std::int64_t value, std::string usage);

  // The same for a text flag.
  std::string* stringFlag(std::string name, std::string value, std::string usage);

  // Parses the arguments that follow argument zero, setting each flag in
  // turn. Stops at the first argument that is no flag (shorter than two
  // characters or not starting with "-"), after "--", or at the first
  // error. An undefined "help", or an undefined "h", asks for help.
  ParseOutcome parse(std::span<const std::string> args);

  // "Usage of <name>:", then per flag in byte order of names
  // "  -<name> <int|string>" and "    \t<usage>" with " (default ...)"
  // unless the default is 0 or empty; every line ends with a line feed.
  std::string usage() const;

 private:
  enum class Kind { kInt64, kString };
  struct Flag {
    Kind Type;
    std::int64_t Int = 0;
    std::string Text;
    std::string DefaultText;  // as the usage text shows it; empty for the zero value
    std::string Usage;
  };

  Flag& define(std::string name, Flag flag);
  // Stores `value` in `flag`, or returns why the flag refuses it.
  static std::string_view assign(Flag& flag, std::string_view value);

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
};

}  // namespace tallycard::cli
