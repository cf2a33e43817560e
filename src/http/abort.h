#pragma once
// A handler that cannot go on aborts: it throws HandlerAbort, which records
// the stack where it was raised. The server catches it, logs
// "http: panic serving <client>: <reason>" with the stack, and closes
// that connection only.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallycard::log {
class Logger;
}

namespace tallycard::http {

class HandlerAbort : public std::runtime_error {
 public:
  explicit HandlerAbort(const std::string& reason);  // captures the stack here
  const std::string& stack() const { return stack_; }

 private:
  std::string stack_;
};

// Throws HandlerAbort with `reason`.
[[noreturn]] void abortHandler(const std::string& reason);

// Logs "http: panic serving <remote>: <what error says>", a line feed and
// `stack` (cut at kMaxStackTraceBytes; "(no stack)" when empty): the line
// for an abort, and for anything else that ends a connection unexpectedly.
void logPanic(log::Logger& log, std::string_view remote, const std::exception_ptr& error,
              std::string_view stack);

}  // namespace tallycard::http
