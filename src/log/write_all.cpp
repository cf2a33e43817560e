/*
 * Repeats write(2) on the unwritten tail until none is left; empty input succeeds without a call.
 */
#include "log/write_all.h"

#include <cerrno>

#include <unistd.h>

namespace tallycard::log {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // Nothing was written, so the same bytes go again.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tallycard::log
