// Command lines from arbitrary bytes: the input split at NUL bytes is the
// argument vector after argument zero.

#include "cli/flags.h"
#include "cli/integer.h"
#include "text/quote.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = input.find('\0', start);
    args.push_back(input.substr(start, nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }

  tallycard::cli::FlagSet flags("./tallycard");
  flags.int64Flag("p", 8080, "Specify port for server to start on");
  flags.stringFlag("h", "localhost", "Specify host for server to start on");
  const tallycard::cli::ParseOutcome outcome = flags.parse(args);
  switch (outcome.Status) {
    case tallycard::cli::ParseStatus::kOk: check(outcome.Consumed <= args.size()); break;
    case tallycard::cli::ParseStatus::kHelp: break;
    case tallycard::cli::ParseStatus::kError: check(!outcome.Message.empty()); break;
  }

  for (const std::string& arg : args) {
    // Quoted text shows no control byte as it is.
    const std::string quoted = tallycard::text::quote(arg);
    check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
    for (const char c : quoted) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    // An accepted integer reads back from its decimal form.
    const tallycard::cli::IntegerResult n = tallycard::cli::parseInteger(arg);
    if (n.Status == tallycard::cli::IntegerStatus::kOk) {
      const tallycard::cli::IntegerResult again = tallycard::cli::parseInteger(std::to_string(n.Value));
      check(again.Status == tallycard::cli::IntegerStatus::kOk && again.Value == n.Value);
    }
  }
  return 0;
}
