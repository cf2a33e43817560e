#include "http/abort.h"

#include "http/stack_trace.h"
#include "log/logger.h"

#include <cxxabi.h>

#include <cstdlib>
#include <string_view>
#include <typeinfo>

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

// An exception's text, or its type's name when it carries none.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "unknown exception";
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string text = "exception of type ";
    text += status == 0 && name ? name : type->name();
    std::free(name);
    return text;
  }
}

}  // namespace

// The stack is taken here: by the time the server catches the abort it
// has unwound.
HandlerAbort::HandlerAbort(const std::string& reason)
    : std::runtime_error(reason), stack_(withoutOwnFrames(captureStack())) {}

void abortHandler(const std::string& reason) { throw HandlerAbort(reason); }

void logPanic(log::Logger& log, std::string_view remote, const std::exception_ptr& error,
              std::string_view stack) {
  std::string line = "http: panic serving ";
  line += remote;
  line += ": ";
  line += describe(error);
  line += '\n';
  if (stack.empty()) {
    line += "(no stack)";
  } else {
    line += stack.substr(0, kMaxStackTraceBytes);
  }
  log.print(line);
}

}  // namespace tallycard::http
