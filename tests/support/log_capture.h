#pragma once
// A logger whose lines land in memory, stamped with a fixed time, so that
// tests can read back exactly what the server logged.

#include <string>

#include "log/logger.h"

namespace tallycard::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  log::Logger& logger() { return logger_; }
  // Everything logged so far.
  std::string text() const;

 private:
  int fd_;
  log::Logger logger_;
};

// The stamp every captured line starts with ("2026/12/20 05:42:04 " in the
// local time zone of the fixed instant).
std::string capturedStamp();

}  // namespace tallycard::testing
