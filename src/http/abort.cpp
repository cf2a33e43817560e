#include "http/abort.h"

#include "http/stack_trace.h"

#include <string_view>

namespace tallycard::http {

namespace {

// The trace starts where the handler gave up, not inside this class: its
// constructor may show as one frame or two (complete and base object).
std::string withoutOwnFrames(std::string stack) {
  constexpr std::string_view kOwn = "tallycard::http::HandlerAbort::HandlerAbort(";
  std::size_t from = 0;
  while (std::string_view(stack).substr(from).starts_with(kOwn)) {
    const std::size_t nameEnd = stack.find('\n', from);
    const std::size_t entryEnd = nameEnd == std::string::npos ? nameEnd : stack.find('\n', nameEnd + 1);
    if (entryEnd == std::string::npos) break;
    from = entryEnd + 1;
  }
  return stack.substr(from);
}

}  // namespace

// The stack is taken here: by the time the server catches the abort it
// has unwound.
HandlerAbort::HandlerAbort(const std::string& reason)
    : std::runtime_error(reason), stack_(withoutOwnFrames(captureStack())) {}

void abortHandler(const std::string& reason) { throw HandlerAbort(reason); }

}  // namespace tallycard::http
