#include "http/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace tallycard::http {

namespace {

constexpr int kMaxFrames = 128;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// backtrace_symbols gives "module(symbol+0xoffset) [0xaddress]"; the symbol
// is only there for functions in the dynamic symbol table (-rdynamic).
void appendFrame(std::string& out, std::string_view line) {
  const std::size_t open = line.find('(');
  const std::size_t close = line.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos) {
    out += line;
    out += '\n';
    return;
  }
  const std::string_view module = line.substr(0, open);
  std::string_view inside = line.substr(open + 1, close - open - 1);
  const std::size_t plus = inside.rfind('+');
  const std::string_view offset =
      plus == std::string_view::npos ? std::string_view{} : inside.substr(plus);
  const std::string mangled(inside.substr(0, plus == std::string_view::npos ? inside.size() : plus));
  if (mangled.empty()) {
    out += "??";
  } else {
    int status = 0;
    std::unique_ptr<char, FreeDeleter> demangled(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status));
    out += status == 0 && demangled ? std::string_view(demangled.get()) : std::string_view(mangled);
  }
  out += "\n\t";
  out += module;
  if (!offset.empty()) {
    out += ' ';
    out += offset;
  }
  out += '\n';
}

}  // namespace

// Never inlined: its own frame is the one it leaves out.
[[gnu::noinline]] std::string captureStack(int skip) {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  std::unique_ptr<char*, FreeDeleter> lines(backtrace_symbols(frames, count));
  std::string out;
  if (!lines) return out;
  // This function's own frame is first, or comes after a sanitizer's
  // stand-in for backtrace().
  int first = 1;
  for (int i = 0; i < count && i < 4; ++i) {
    if (std::string_view(lines.get()[i]).find("captureStack") != std::string_view::npos) {
      first = i + 1;
      break;
    }
  }
  for (int i = first + skip; i < count && out.size() < kMaxStackTraceBytes; ++i) {
    appendFrame(out, lines.get()[i]);
  }
  if (out.size() > kMaxStackTraceBytes) out.resize(kMaxStackTraceBytes);
  return out;
}

}  // namespace tallycard::http
