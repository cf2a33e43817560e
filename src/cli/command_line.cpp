/*
 * Copies the process arguments into strings, hands them to the flag set, and either returns or
 * ends the process, depending on the outcome.
 */
#include "cli/command_line.h"

#include "log/write_all.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace tallycard::cli {

void parseOrExit(FlagSet& flags, int argc, char** argv) {
  std::vector<std::string> args;
  // With argc at 1 the list stays empty and parsing succeeds.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const ParseOutcome outcome = flags.parse(args);
  switch (outcome.Status) {
    case ParseStatus::kOk:
      return;
    case ParseStatus::kHelp:
      log::writeAll(2, flags.usage());
      std::exit(0);
    case ParseStatus::kError:
      // Not through the logger: these lines carry no date stamp.
      log::writeAll(2, outcome.Message + "\n" + flags.usage());
      std::exit(2);
  }
}

}  // namespace tallycard::cli
