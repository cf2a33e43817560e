#pragma once
// The process-wide logger: each line is the local date and time, a blank
// and the message, written with one write(2) so that lines from concurrent
// connections never interleave.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tallycard::log {

class Logger {
 public:
  using StampClock = std::function<std::chrono::system_clock::time_point()>;

  // Logs to `fd`, stamping lines with `clock` (the system clock when empty).
  explicit Logger(int fd, StampClock clock = {});
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes "YYYY/MM/DD HH:MM:SS <message>" and a line feed unless the
  // message already ends with one. A descriptor that refuses the line
  // loses it.
  void print(std::string_view message);

  // Prints `message`, then ends the process with status 1.
  [[noreturn]] void fatal(std::string_view message);

 private:
  int fd_;
  StampClock clock_;
  std::mutex mutex_;
};

// "YYYY/MM/DD HH:MM:SS " for `when` in the local time zone.
std::string formatStamp(std::chrono::system_clock::time_point when);

// The logger on standard error that every component shares.
Logger& processLogger();

}  // namespace tallycard::log
