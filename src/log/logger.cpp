#include "log/logger.h"

#include "log/write_all.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace tallycard::log {

Logger::Logger(int fd, StampClock clock) : fd_(fd), clock_(std::move(clock)) {}

void Logger::print(std::string_view message) {
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  std::string line = formatStamp(now);
  line.reserve(line.size() + message.size() + 1);
  line += message;
  if (line.back() != '\n') line.push_back('\n');
  // Built whole first: one write under the lock keeps the line in one piece.
  const std::lock_guard<std::mutex> hold(mutex_);
  writeAll(fd_, line);
}

void Logger::fatal(std::string_view message) {
  print(message);
  std::exit(1);
}

std::string formatStamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  const int n = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ",
                              local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                              local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(stamp, static_cast<std::size_t>(n));
}

Logger& processLogger() {
  // Never destroyed: serving threads may still log while exit runs the
  // static destructors.
  static Logger* const logger = new Logger(2);
  return *logger;
}

}  // namespace tallycard::log
