#pragma once
// The process's command line, parsed the way a command-line tool ends on it.

#include "cli/flags.h"

namespace tallycard::cli {

// Parses argv[1] to argv[argc - 1] into `flags`. A command line that cannot
// be parsed writes its message, a line feed and the usage text to standard
// error and ends the process with status 2; a request for help writes the
// usage text alone and ends it with status 0. Returns when parsing succeeds.
// Nothing goes to standard output.
void parseOrExit(FlagSet& flags, int argc, char** argv);

}  // namespace tallycard::cli
