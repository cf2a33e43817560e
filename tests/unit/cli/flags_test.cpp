/*
 * Pins down the flag parser: which argument forms it accepts, how many arguments it consumes, its
 * exact error messages, its usage text and the names it refuses. Flags are defined on a FlagSet
 * first, each definition returning a pointer to its value; parse then writes through to those
 * values, which the tests read back together with the outcome.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallycard::cli {
namespace {

// The program's own two flags, as its entry point defines them.
struct ProgramFlags {
  // Must stay the first member: members are initialised in declaration order, and the two pointers
  // below come from calls on it. They point to the current values, which start out as the
  // defaults.
  FlagSet Flags{"./tallycard"};
  std::int64_t* Port = Flags.int64Flag("p", 8080, "Specify port for server to start on");
  std::string* Host = Flags.stringFlag("h", "localhost", "Specify host for server to start on");
};

// Flags are listed by name, so h comes before p although p is defined first. A string default is
// shown in quotes, a number without them.
constexpr std::string_view kProgramUsage =
    "Usage of ./tallycard:\n"
    "  -h string\n"
    "    \tSpecify host for server to start on (default \"localhost\")\n"
    "  -p int\n"
    "    \tSpecify port for server to start on (default 8080)\n";

// Each row gives the arguments without the program name, then the expected outcome and both flag
// values. Parsing stops at the first non-flag, which is not consumed, or at "--", which is: {"-p",
// "9000", "--", "-p", "1"} consumes three and leaves the port at 9000.
TEST(FlagSet, ParsesArgumentVectors) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    ParseStatus status;
    std::string message;
    std::size_t consumed;
    std::int64_t port;
    std::string host;
  } kCases[] = {
      {"no arguments", {}, ParseStatus::kOk, "", 0, 8080, "localhost"},
      {"value after", {"-p", "9000"}, ParseStatus::kOk, "", 2, 9000, "localhost"},
      {"two dashes and equals", {"--p=9000"}, ParseStatus::kOk, "", 1, 9000, "localhost"},
      {"hex port", {"-p", "0x2328"}, ParseStatus::kOk, "", 2, 9000, "localhost"},
      {"octal port", {"-p", "010"}, ParseStatus::kOk, "", 2, 8, "localhost"},
      {"last wins", {"-p", "1", "-p", "2"}, ParseStatus::kOk, "", 4, 2, "localhost"},
      {"both flags", {"-h", "0.0.0.0", "--p", "80"}, ParseStatus::kOk, "", 4, 80, "0.0.0.0"},
      {"out of port range passes", {"-p", "70000"}, ParseStatus::kOk, "", 2, 70000, "localhost"},
      {"negative passes", {"-p", "-1"}, ParseStatus::kOk, "", 2, -1, "localhost"},
      {"non-flag first", {"extra", "-p", "9000"}, ParseStatus::kOk, "", 0, 8080, "localhost"},
      {"lone dash stops", {"-", "-p", "9000"}, ParseStatus::kOk, "", 0, 8080, "localhost"},
      {"non-flag after flags", {"-h", "a", "rest", "-p", "1"}, ParseStatus::kOk, "", 2, 8080, "a"},
      {"double dash consumed", {"-p", "9000", "--", "-p", "1"}, ParseStatus::kOk, "", 3, 9000,
       "localhost"},
      {"double dash first", {"--", "-x"}, ParseStatus::kOk, "", 1, 8080, "localhost"},
      {"empty host", {"-h="}, ParseStatus::kOk, "", 1, 8080, ""},
      {"value that looks like a flag", {"-h", "-p"}, ParseStatus::kOk, "", 2, 8080, "-p"},
      {"value holding equals", {"-h=a=b"}, ParseStatus::kOk, "", 1, 8080, "a=b"},
      {"empty value as next argument", {"-h", ""}, ParseStatus::kOk, "", 2, 8080, ""},
      {"help", {"-help"}, ParseStatus::kHelp, "", 0, 8080, "localhost"},
      {"help two dashes", {"--help"}, ParseStatus::kHelp, "", 0, 8080, "localhost"},
      {"help with value", {"-help=yes", "-p", "1"}, ParseStatus::kHelp, "", 0, 8080, "localhost"},
      {"help after a flag", {"-p", "1", "--help"}, ParseStatus::kHelp, "", 0, 1, "localhost"},
      {"host flag last", {"-h"}, ParseStatus::kError, "flag needs an argument: -h", 0, 8080,
       "localhost"},
      {"port flag last", {"-p", "1", "--p"}, ParseStatus::kError, "flag needs an argument: -p", 0, 1,
       "localhost"},
      {"undefined", {"-x"}, ParseStatus::kError, "flag provided but not defined: -x", 0, 8080,
       "localhost"},
      {"undefined with value", {"--port=1"}, ParseStatus::kError,
       "flag provided but not defined: -port", 0, 8080, "localhost"},
      {"three dashes", {"---p"}, ParseStatus::kError, "bad flag syntax: ---p", 0, 8080, "localhost"},
      {"equals first", {"-=1"}, ParseStatus::kError, "bad flag syntax: -=1", 0, 8080, "localhost"},
      {"two dashes equals first", {"--=p"}, ParseStatus::kError, "bad flag syntax: --=p", 0, 8080,
       "localhost"},
      {"not a number", {"-p", "abc"}, ParseStatus::kError,
       "invalid value \"abc\" for flag -p: parse error", 0, 8080, "localhost"},
      {"empty port", {"-p", ""}, ParseStatus::kError, "invalid value \"\" for flag -p: parse error",
       0, 8080, "localhost"},
      {"empty port after equals", {"-p="}, ParseStatus::kError,
       "invalid value \"\" for flag -p: parse error", 0, 8080, "localhost"},
      {"octal with eight", {"-p", "08080"}, ParseStatus::kError,
       "invalid value \"08080\" for flag -p: parse error", 0, 8080, "localhost"},
      {"twenty digits", {"-p", "12345678901234567890"}, ParseStatus::kError,
       "invalid value \"12345678901234567890\" for flag -p: value out of range", 0, 8080,
       "localhost"},
      {"value shown quoted", {"--p=9\t\"0\""}, ParseStatus::kError,
       "invalid value \"9\\t\\\"0\\\"\" for flag -p: parse error", 0, 8080, "localhost"},
      {"first invalid ends", {"-p", "1", "-h", "b", "-p", "x", "-p", "3"}, ParseStatus::kError,
       "invalid value \"x\" for flag -p: parse error", 0, 1, "b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new set for each row, so that values parsed in one case cannot show up in the next.
    ProgramFlags program;
    const ParseOutcome outcome = program.Flags.parse(c.args);
    EXPECT_EQ(outcome.Status, c.status);
    EXPECT_EQ(outcome.Message, c.message);
    // The count is compared for successful parses only; the 0 in the other rows is a filler.
    if (c.status == ParseStatus::kOk) {
      EXPECT_EQ(outcome.Consumed, c.consumed);
    }
    // Values are checked after failures as well, because flags take effect one by one. In "first
    // invalid ends" the port is already 1 and the host "b" when "x" is refused, and the later 3 is
    // never reached.
    EXPECT_EQ(*program.Port, c.port);
    EXPECT_EQ(*program.Host, c.host);
  }
}

// With no flag named h defined, -h is a request for help, even with a value attached. The
// program's own set does define h, so there a lone -h is reported as lacking its argument.
TEST(FlagSet, UndefinedShortHelpAsksForHelp) {
  FlagSet flags("tool");
  std::int64_t* count = flags.int64Flag("n", 1, "how many");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"--h=1"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(flags.parse(args).Status, ParseStatus::kHelp);
  }
  // A help request leaves the other flags at their defaults.
  EXPECT_EQ(*count, 1);
}

// Takes the usage text before and after a parse that changes both values, and expects the same
// text each time.
TEST(FlagSet, ProgramUsageText) {
  ProgramFlags program;
  EXPECT_EQ(program.Flags.usage(), kProgramUsage);
  // Parsed values never change the defaults shown.
  ASSERT_EQ(program.Flags.parse(std::vector<std::string>{"-p", "1", "-h", "x"}).Status,
            ParseStatus::kOk);
  EXPECT_EQ(program.Flags.usage(), kProgramUsage);
}

// Covers the finer points of the layout. Names sort by byte, so "Z" precedes the lower-case ones;
// an empty string or a zero default is not mentioned; a line break in a description continues on
// an indented line; and a tab in a default is shown as an escape.
TEST(FlagSet, UsageTextOrderDefaultsAndLines) {
  FlagSet flags("/usr/bin/tool");
  flags.stringFlag("name", "", "who to greet");
  flags.int64Flag("count", 0, "how many times");
  flags.int64Flag("Z", -1, "signed default");
  flags.stringFlag("sep", "\t", "between\nparts");
  EXPECT_EQ(flags.usage(),
            "Usage of /usr/bin/tool:\n"
            "  -Z int\n"
            "    \tsigned default (default -1)\n"
            "  -count int\n"
            "    \thow many times\n"
            "  -name string\n"
            "    \twho to greet\n"
            "  -sep string\n"
            "    \tbetween\n"
            "    \tparts (default \"\\t\")\n");
}

// The first three names could not be given on a command line: an empty one, one that starts with a
// dash and one that contains the equals sign. The last is already taken, and the clash counts even
// though the two flags differ in type.
TEST(FlagSet, RefusesRedefinedAndUnspellableNames) {
  for (const std::string name : {"", "-p", "a=b", "p"}) {
    SCOPED_TRACE(name);
    // The set is rebuilt for each name, so every attempt meets the same single existing flag.
    FlagSet flags("tool");
    flags.stringFlag("p", "", "");
    EXPECT_THROW(flags.int64Flag(name, 0, ""), std::invalid_argument);
  }
}

}  // namespace
}  // namespace tallycard::cli
