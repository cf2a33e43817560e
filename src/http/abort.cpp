#include "http/abort.h"

#include "http/stack_trace.h"

namespace tallycard::http {

// The stack is taken here, where the handler gave up (leaving out this
// constructor, which is kept a frame of its own for that); by the time the
// server catches the abort it has unwound.
[[gnu::noinline]] HandlerAbort::HandlerAbort(const std::string& reason)
    : std::runtime_error(reason), stack_(captureStack(1)) {}

void abortHandler(const std::string& reason) { throw HandlerAbort(reason); }

}  // namespace tallycard::http
