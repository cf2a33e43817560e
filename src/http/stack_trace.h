#pragma once
// The call stack of the running thread as text, for the log line of a
// handler that aborts.

#include <cstddef>
#include <string>

namespace tallycard::http {

constexpr std::size_t kMaxStackTraceBytes = 65536;

// One entry per frame, innermost first, leaving out this function's own
// frame and the `skip` frames after it: the function (demangled where the
// symbol is known, "??" where not), then a tab-indented line with the
// module and the offset. Cut at kMaxStackTraceBytes.
std::string captureStack(int skip = 0);

}  // namespace tallycard::http
