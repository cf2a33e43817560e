#pragma once
// A handler that cannot go on aborts: it throws HandlerAbort, which records
// the stack where it was raised. The server catches it, logs
// "http: panic serving <client>: <reason>" with the stack, and closes
// that connection only.

#include <stdexcept>
#include <string>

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

}  // namespace tallycard::http
