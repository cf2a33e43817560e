// Start-up time of a server: execs the command, polls connect + GET /hello on
// the loopback port as fast as it can, and takes the time from just before the
// exec to the end of the first complete answer. Repeats, ending the server with
// SIGTERM after each run, and reports the median.
//
// usage: startup_probe --port P [--runs 50] [--cpus LIST] [--path /hello] -- COMMAND ARGS...
// --cpus pins the server (not the probe) to a CPU list such as "0-3" or "0,2".
// Output, one line on standard output:
//   runs=R ok=K median_us=.. min_us=.. p90_us=.. max_us=..

#include "http_reply.h"
#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tallycard::bench {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;

constexpr auto kRunLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(5);

struct Options {
  int Port = 0;
  int Runs = 50;
  std::string Cpus;
  std::string Path = "/hello";
  std::vector<char*> Command;  // null-terminated for execv
};

enum class RunStatus { kAnswered, kServerExited, kTimedOut, kBadResponse };

struct RunResult {
  RunStatus Status;
  std::int64_t Micros = 0;  // exec to first complete answer, when kAnswered
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: startup_probe --port P [--runs 50] [--cpus LIST] [--path /hello] -- COMMAND ARGS...\n");
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) usage();
    if (arg == "--port") {
      options.Port = std::atoi(argv[++i]);
    } else if (arg == "--runs") {
      options.Runs = std::atoi(argv[++i]);
    } else if (arg == "--cpus") {
      options.Cpus = argv[++i];
    } else if (arg == "--path") {
      options.Path = argv[++i];
    } else {
      usage();
    }
  }
  for (; i < argc; ++i) options.Command.push_back(argv[i]);
  if (options.Port <= 0 || options.Runs <= 0 || options.Command.empty()) usage();
  options.Command.push_back(nullptr);
  return options;
}

// Parses "0-3,6" into a CPU set; false for text it cannot read.
bool parseCpuList(const std::string& text, cpu_set_t& set) {
  CPU_ZERO(&set);
  std::size_t at = 0;
  while (at < text.size()) {
    char* end = nullptr;
    const long first = std::strtol(text.c_str() + at, &end, 10);
    if (end == text.c_str() + at) return false;
    long last = first;
    at = static_cast<std::size_t>(end - text.c_str());
    if (at < text.size() && text[at] == '-') {
      ++at;
      last = std::strtol(text.c_str() + at, &end, 10);
      if (end == text.c_str() + at) return false;
      at = static_cast<std::size_t>(end - text.c_str());
    }
    for (long cpu = first; cpu <= last; ++cpu) CPU_SET(static_cast<int>(cpu), &set);
    if (at < text.size()) {
      if (text[at] != ',') return false;
      ++at;
    }
  }
  return true;
}

// True while something answers connects on the port (a server left over).
bool portTaken(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  const bool taken = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return taken;
}

void stopServer(pid_t pid) {
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + kStopLimit;
  while (Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Sends the request on a connected socket and waits for its whole answer.
RunStatus exchange(int fd, const std::string& request, Clock::time_point deadline) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return RunStatus::kBadResponse;
  }
  std::string in;
  char buffer[8192];
  while (Clock::now() < deadline) {
    pollfd waitFor{fd, POLLIN, 0};
    if (poll(&waitFor, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return RunStatus::kBadResponse;
    in.append(buffer, static_cast<std::size_t>(n));
    const ReplyScan scan = scanReply(in);
    switch (scan.Status) {
      case ReplyStatus::kIncomplete:
        continue;
      case ReplyStatus::kMalformed:
        return RunStatus::kBadResponse;
      case ReplyStatus::kComplete:
        return scan.Code == 200 ? RunStatus::kAnswered : RunStatus::kBadResponse;
    }
  }
  return RunStatus::kTimedOut;
}

RunResult runOnce(const Options& options, const cpu_set_t* cpus) {
  const std::string request = "GET " + options.Path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const sockaddr_in address = loopback(options.Port);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {RunStatus::kServerExited};
  if (pid == 0) {
    if (cpus != nullptr) sched_setaffinity(0, sizeof *cpus, cpus);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execv(options.Command[0], options.Command.data());
    _exit(127);
  }
  const auto deadline = start + kRunLimit;
  RunResult result{RunStatus::kTimedOut};
  while (Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      return {RunStatus::kServerExited};
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A reset on close leaves the port free for the next run at once.
    const linger noLinger{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      continue;  // not listening yet: try again at once
    }
    const RunStatus status = exchange(fd, request, deadline);
    const auto end = Clock::now();
    close(fd);
    result = {status, duration_cast<microseconds>(end - start).count()};
    break;
  }
  stopServer(pid);
  return result;
}

}  // namespace
}  // namespace tallycard::bench

int main(int argc, char** argv) {
  using namespace tallycard::bench;
  const Options options = parseOptions(argc, argv);
  cpu_set_t cpus;
  const bool pin = !options.Cpus.empty();
  if (pin && !parseCpuList(options.Cpus, cpus)) {
    std::fprintf(stderr, "startup_probe: cannot read the CPU list %s\n", options.Cpus.c_str());
    return 2;
  }
  if (portTaken(options.Port)) {
    std::fprintf(stderr, "startup_probe: port %d is already in use\n", options.Port);
    return 1;
  }
  std::vector<std::int64_t> times;
  int failures = 0;
  for (int run = 0; run < options.Runs; ++run) {
    const RunResult result = runOnce(options, pin ? &cpus : nullptr);
    switch (result.Status) {
      case RunStatus::kAnswered:
        times.push_back(result.Micros);
        break;
      case RunStatus::kServerExited:
      case RunStatus::kTimedOut:
      case RunStatus::kBadResponse:
        ++failures;
        break;
    }
    // Let the port and the CPUs settle before the next exec.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::sort(times.begin(), times.end());
  auto at = [&](double q) -> long long {
    if (times.empty()) return 0;
    std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(times.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, times.size());
    return static_cast<long long>(times[rank - 1]);
  };
  std::printf("runs=%d ok=%zu median_us=%lld min_us=%lld p90_us=%lld max_us=%lld\n", options.Runs, times.size(),
              at(0.5), times.empty() ? 0LL : static_cast<long long>(times.front()), at(0.9),
              times.empty() ? 0LL : static_cast<long long>(times.back()));
  return failures == options.Runs ? 1 : 0;
}
