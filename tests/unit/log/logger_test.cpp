/*
 * Feeds messages to the logger and compares the exact bytes that come out of a pipe, or of
 * standard error in a child process. A lambda replaces the clock, so the stamp is known in
 * advance. The time zone is process-wide state, set before a test relies on a fixed local time.
 */
#include "log/logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tallycard::log {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

system_clock::time_point at(long long unixSeconds) {
  return system_clock::time_point(seconds(unixSeconds));
}

// The 1 overwrites a TZ already set, and tzset makes the C library read it again.
void useTimeZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// A pipe whose read end collects what the logger writes.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    closeWriter();
    ::close(fds_[0]);
  }
  int writer() const { return fds_[1]; }
  // Setting -1 makes a second call do nothing, so the destructor can follow an explicit close
  // without hitting a reused descriptor number.
  void closeWriter() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  // Everything written until the write end closes.
  std::string drain() {
    std::string out;
    char buffer[65536];
    // read gives 0 only when the pipe is empty and its last write end is closed, so the writer
    // must be closed or this never returns.
    for (;;) {
      const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(FormatStamp, LocalDateAndTime) {
  // The sign in a POSIX TZ string runs westward: XST+10 is ten hours behind UTC, so 07:08:09 on 5
  // March becomes 21:08:09 on 4 March.
  constexpr struct {
    const char* tz;
    long long when;
    std::string_view want;
  } kCases[] = {
      {"UTC0", 1709622489, "2024/03/05 07:08:09 "},
      {"UTC0", 0, "1970/01/01 00:00:00 "},
      {"UTC0", 951868799, "2000/02/29 23:59:59 "},
      // Local, not universal, time: half an hour and three east of UTC.
      {"XST-3:30", 1709622489, "2024/03/05 10:38:09 "},
      {"XST-3:30", 1735689599, "2025/01/01 03:29:59 "},
      {"XST+10", 1709622489, "2024/03/04 21:08:09 "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.when));
    useTimeZone(c.tz);
    EXPECT_EQ(formatStamp(at(c.when)), c.want);
  }
  useTimeZone("UTC0");
}

TEST(Logger, LinesEndWithOneLineFeed) {
  useTimeZone("UTC0");
  constexpr struct {
    std::string_view message, want;
  } kCases[] = {
      {"starting server on localhost:8080", "2024/03/05 07:08:09 starting server on localhost:8080\n"},
      {"already ends\n", "2024/03/05 07:08:09 already ends\n"},
      {"", "2024/03/05 07:08:09 \n"},
      {"two\nlines", "2024/03/05 07:08:09 two\nlines\n"},
      {"blank line after\n\n", "2024/03/05 07:08:09 blank line after\n\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    Pipe out;
    Logger logger(out.writer(), [] { return at(1709622489); });
    logger.print(c.message);
    out.closeWriter();
    EXPECT_EQ(out.drain(), c.want);
  }
}

TEST(Logger, ConcurrentLinesStayWhole) {
  useTimeZone("UTC0");
  // Lines well past the pipe's atomic size, so that only the logger's own
  // lock keeps them from interleaving.
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 40;
  constexpr std::size_t kLineBytes = 20000;
  Pipe out;
  Logger logger(out.writer(), [] { return at(0); });
  std::string received;
  // The reader must run alongside the writers: 8 * 40 lines of 20021 bytes are about 6.4 MB, far
  // more than a pipe buffers, so print would block without it.
  std::thread reader([&] { received = out.drain(); });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&logger, t] {
      const std::string message(kLineBytes, static_cast<char>('a' + t));
      for (int i = 0; i < kLinesEach; ++i) logger.print(message);
    });
  }
  for (auto& w : writers) w.join();
  // Closed only after the last writer is joined; this ends drain, and joining the reader then
  // makes received complete.
  out.closeWriter();
  reader.join();

  std::map<char, int> linesPerWriter;
  std::size_t start = 0;
  while (start < received.size()) {
    const std::size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string_view line(received.data() + start, end - start);
    ASSERT_EQ(line.size(), 20 + kLineBytes);
    ASSERT_EQ(line.substr(0, 20), "1970/01/01 00:00:00 ");
    const char letter = line[20];
    // The stamp fills bytes 0 to 19, so the message starts at 20; a second letter in it means two
    // threads' writes were mixed.
    ASSERT_EQ(line.find_first_not_of(letter, 20), std::string_view::npos) << "interleaved line";
    ++linesPerWriter[letter];
    start = end + 1;
  }
  ASSERT_EQ(linesPerWriter.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [letter, count] : linesPerWriter) EXPECT_EQ(count, kLinesEach) << letter;
}

TEST(LoggerDeathTest, FatalPrintsThenExitsWithOne) {
  useTimeZone("UTC0");
  // Descriptor 2, because EXPECT_EXIT matches what the child process writes to standard error.
  Logger logger(2, [] { return at(1709622489); });
  EXPECT_EXIT(logger.fatal("listen tcp: address 70000: invalid port"), testing::ExitedWithCode(1),
              "^2024/03/05 07:08:09 listen tcp: address 70000: invalid port\n$");
}

TEST(LoggerDeathTest, ProcessLoggerWritesStampedLinesToStandardError) {
  EXPECT_EXIT(processLogger().fatal("serving ended"), testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} serving ended\n$");
}

}  // namespace
}  // namespace tallycard::log
