/*
 * Gives the logger an anonymous memory file to write to and a clock that stands still, then reads
 * that file back from its start on request.
 */
#include "log_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tallycard::testing {

namespace {

// Sun, 20 Dec 2026 05:42:04 GMT, the instant every test server lives in.
constexpr std::chrono::seconds kFixedInstant{1797745324};

std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::system_clock::time_point(kFixedInstant);
}

int makeMemoryFile() {
  const int fd = memfd_create("log", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  return fd;
}

}  // namespace

// fd_ is declared before logger_, so the file exists when the logger receives its descriptor.
LogCapture::LogCapture() : fd_(makeMemoryFile()), logger_(fd_, fixedNow) {}

LogCapture::~LogCapture() { ::close(fd_); }

std::string LogCapture::text() const {
  std::string out;
  char buffer[4096];
  for (off_t at = 0;;) {
    // pread leaves the file offset alone, so reading between log calls cannot move the place where
    // the logger writes.
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

std::string capturedStamp() { return log::formatStamp(fixedNow()); }

}  // namespace tallycard::testing
