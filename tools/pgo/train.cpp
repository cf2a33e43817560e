// The training run of the profile-guided release build: starts the
// instrumented server on a free loopback port, pinned to one CPU so that its
// counters are updated by one worker at a time, sends it the traffic a
// deployed score card sees (the page and its assets, /hello, pipelined and
// keep-alive requests, ranges, conditionals and a few errors), checks every
// answer's status, and ends the server with SIGTERM, on which the
// instrumented build writes its profile and exits with status 0.
//
// usage: tallycard_train SERVER
// Exit status 0 when every answer came as expected and the server wrote its
// profile; 1 otherwise, with the reason on standard error.

#include "http_reply.h"
#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tallycard::pgo {
namespace {

using bench::loopback;
using bench::ReplyStatus;
using bench::scanReply;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kAnswerLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(10);
constexpr int kStartAttempts = 3;

struct Exchange {
  std::string Request;  // one request, sent `Depth` times per write
  int Code;             // the status every answer must have
  int Count;            // requests in all
  int Depth = 1;        // requests per write (pipelining)
};

std::string get(std::string_view path, std::string_view extra = {}) {
  std::string request = "GET ";
  request.append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n").append(extra).append("\r\n");
  return request;
}

// The mix, heaviest first as in a day of serving: the page and /hello, then
// the page's assets, then the rarer answers, so that those paths are known to
// the compiler but not taken for hot.
std::vector<Exchange> keepAliveMix() {
  const std::string css = "/static/public/out.css";
  return {
      {get("/"), 200, 12000},
      {get("/hello"), 200, 20000},
      {get("/hello"), 200, 32000, 16},
      {get(css), 200, 4000},
      {get("/static/public/fonts/static/HankenGrotesk-Bold.ttf"), 200, 2000},
      {get("/static/public/some-text.txt"), 200, 4000},
      {get("/static/public/"), 200, 4000},
      {get(css, "Range: bytes=0-9\r\n"), 206, 4000},
      {get(css, "Range: bytes=0-9,20-29\r\n"), 206, 200},
      {get(css, "If-None-Match: \"x\"\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), 200, 200},
      {"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, 200},
      {get("/static/public/images/"), 200, 200},
      {get("/static/public/no-such-file"), 404, 200},
      {get("/static"), 301, 200},
      {get("/a/../hello"), 301, 200},
      {"POST /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello", 200, 200},
      {"OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, 200},
  };
}

// Requests the server answers and then closes the connection on: each gets a
// connection of its own.
std::vector<Exchange> closingMix() {
  return {
      {get("/hello", "Connection: close\r\n"), 200, 200},
      {"GET /hello HTTP/1.0\r\n\r\n", 200, 200},
      {"GET /hello HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, 50},
      {"NOT A REQUEST\r\n\r\n", 400, 50},
  };
}

// A port the kernel has just handed out and taken back: free unless another
// program binds it before the server does (start() then tries again).
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Waits until `deadline` for bytes on `fd` and appends what arrives to
// `into`: the count read, 0 when the peer closed, -1 when none came in time.
ssize_t receiveSome(int fd, Clock::time_point deadline, std::string& into) {
  char buffer[65536];
  for (;;) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd poller{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&poller, 1, left) <= 0) return -1;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 0;
    into.append(buffer, static_cast<std::size_t>(got));
    return got;
  }
}

// Reads answers from `fd` into `pending` until `count` of them are complete;
// each must carry `code`. HEAD answers have no body to frame, so a HEAD
// exchange only needs its head.
bool readAnswers(int fd, std::string& pending, int count, int code, bool head, std::string& why) {
  const auto deadline = Clock::now() + kAnswerLimit;
  while (count > 0) {
    if (head) {
      const std::size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        if (pending.compare(9, 3, std::to_string(code)) != 0) {
          why = "answer " + pending.substr(0, pending.find('\r'));
          return false;
        }
        pending.erase(0, end + 4);
        --count;
        continue;
      }
    } else {
      const bench::ReplyScan scan = scanReply(pending);
      if (scan.Status == ReplyStatus::kMalformed) {
        why = "an answer that cannot be framed";
        return false;
      }
      if (scan.Status == ReplyStatus::kComplete) {
        if (scan.Code != code) {
          why = "status " + std::to_string(scan.Code) + ", not " + std::to_string(code);
          return false;
        }
        pending.erase(0, scan.Consumed);
        --count;
        continue;
      }
    }
    const ssize_t got = receiveSome(fd, deadline, pending);
    if (got <= 0) {
      why = got < 0 ? "no answer in time" : "the connection closed early";
      return false;
    }
  }
  return true;
}

bool runKeepAlive(int port, const Exchange& exchange, std::string& why) {
  const int fd = connectTo(port);
  if (fd < 0) {
    why = "cannot connect";
    return false;
  }
  std::string batch;
  for (int i = 0; i < exchange.Depth; ++i) batch += exchange.Request;
  const bool head = exchange.Request.starts_with("HEAD ");
  std::string pending;
  bool ok = true;
  for (int sent = 0; ok && sent < exchange.Count; sent += exchange.Depth) {
    ok = sendAll(fd, batch) && readAnswers(fd, pending, exchange.Depth, exchange.Code, head, why);
    if (!ok && why.empty()) why = "cannot send";
  }
  ::close(fd);
  return ok;
}

// The server closes these connections after its answer, and its own 400
// answers are delimited by that close, so the answer is read to the end.
bool runClosing(int port, const Exchange& exchange, std::string& why) {
  const std::string code = " " + std::to_string(exchange.Code) + " ";
  for (int i = 0; i < exchange.Count; ++i) {
    const int fd = connectTo(port);
    if (fd < 0) {
      why = "cannot connect";
      return false;
    }
    std::string answer;
    bool ok = sendAll(fd, exchange.Request);
    const auto deadline = Clock::now() + kAnswerLimit;
    while (ok) {
      const ssize_t got = receiveSome(fd, deadline, answer);
      if (got == 0) break;
      if (got < 0) {
        why = "the server kept the connection open";
        ok = false;
      }
    }
    ::close(fd);
    if (ok && answer.compare(8, code.size(), code) != 0) {
      why = "answer " + answer.substr(0, answer.find('\r'));
      ok = false;
    }
    if (!ok) {
      if (why.empty()) why = "cannot send";
      return false;
    }
  }
  return true;
}

// Starts the server on `port`, pinned to the first CPU this process may use,
// with its log lines discarded.
pid_t spawn(const char* server, int port) {
  const std::string portText = std::to_string(port);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      ::sched_setaffinity(0, sizeof one, &one);
      break;
    }
  }
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  ::execl(server, server, "-h", "127.0.0.1", "-p", portText.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

// Waits until the server answers GET /hello; false once it has exited (its
// port may have been taken) or the time is up.
bool awaitReady(pid_t pid, int port) {
  const auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::string why;
    if (runKeepAlive(port, {get("/hello"), 200, 1}, why)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool stop(pid_t pid, std::string& why) {
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + kStopLimit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      why = "the server did not stop on SIGTERM";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "the server did not exit with status 0 on SIGTERM (not an instrumented build?)";
    return false;
  }
  return true;
}

int train(const char* server) {
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    const int port = freePort();
    if (port < 0) {
      std::fprintf(stderr, "tallycard_train: no free loopback port: %s\n", std::strerror(errno));
      return 1;
    }
    const pid_t pid = spawn(server, port);
    if (pid < 0) {
      std::fprintf(stderr, "tallycard_train: cannot start %s: %s\n", server, std::strerror(errno));
      return 1;
    }
    if (!awaitReady(pid, port)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      continue;
    }
    std::string why;
    const std::vector<Exchange> keepAlive = keepAliveMix();
    const std::vector<Exchange> closing = closingMix();
    const Exchange* failed = nullptr;
    for (const Exchange& exchange : keepAlive) {
      if (!runKeepAlive(port, exchange, why)) {
        failed = &exchange;
        break;
      }
    }
    for (const Exchange& exchange : closing) {
      if (!failed && !runClosing(port, exchange, why)) failed = &exchange;
    }
    if (failed) {
      std::fprintf(stderr, "tallycard_train: %.*s: %s\n",
                   static_cast<int>(failed->Request.find('\r')), failed->Request.c_str(), why.c_str());
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return 1;
    }
    if (!stop(pid, why)) {
      std::fprintf(stderr, "tallycard_train: %s\n", why.c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "tallycard_train: %s did not start answering on 127.0.0.1\n", server);
  return 1;
}

}  // namespace
}  // namespace tallycard::pgo

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tallycard_train SERVER\n");
    return 2;
  }
  return tallycard::pgo::train(argv[1]);
}
