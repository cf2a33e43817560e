// Many-connection load client for the benchmark suite: opens N keep-alive
// connections to a loopback server and either
//   - sends one GET on each connection once per second for S seconds, spread
//     evenly over the second, and reports the latency of every answer, or
//   - (--idle) sends one GET on each, then holds them all open and idle for the
//     caller to measure the server's memory, reporting "ready" once they are.
//
// usage: conn_load --port P --connections N (--duration S | --idle [--hold S])
//                  [--host 127.0.0.1] [--path /hello]
// Output, one line on standard output:
//   connections=N opened=N requests=R answered=A p50_us=.. p99_us=.. max_us=..
//   errors=E non2xx=X missed=M
// errors: failed connects, resets, closes, unframeable answers and requests
// still unanswered at the end; missed: ticks skipped because the previous
// request on that connection was still unanswered (the server fell behind).

#include "http_reply.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tallycard::bench {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Bounded so that the listen backlog of neither server overflows into SYN
// retransmits, which would show up as one-second connect times.
constexpr int kMaxPendingConnects = 256;
constexpr auto kConnectPhaseLimit = std::chrono::seconds(60);
constexpr auto kDrainLimit = std::chrono::seconds(3);

struct Options {
  std::string Host = "127.0.0.1";
  int Port = 0;
  std::string Path = "/hello";
  int Connections = 0;
  int DurationSeconds = 0;
  bool Idle = false;
  int HoldSeconds = 60;
};

enum class ConnState { kUnopened, kConnecting, kReady, kWaiting, kDead };

struct Conn {
  int Fd = -1;
  ConnState State = ConnState::kUnopened;
  std::string In;
  Clock::time_point SentAt;
};

struct Tally {
  std::uint64_t Requests = 0;
  std::uint64_t Errors = 0;
  std::uint64_t Non2xx = 0;
  std::uint64_t Missed = 0;
  std::vector<std::uint32_t> LatenciesUs;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: conn_load --port P --connections N (--duration S | --idle [--hold S])\n"
               "                 [--host 127.0.0.1] [--path /hello]\n");
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--host") {
      options.Host = value();
    } else if (arg == "--port") {
      options.Port = std::atoi(value());
    } else if (arg == "--path") {
      options.Path = value();
    } else if (arg == "--connections") {
      options.Connections = std::atoi(value());
    } else if (arg == "--duration") {
      options.DurationSeconds = std::atoi(value());
    } else if (arg == "--idle") {
      options.Idle = true;
    } else if (arg == "--hold") {
      options.HoldSeconds = std::atoi(value());
    } else {
      usage();
    }
  }
  if (options.Port <= 0 || options.Connections <= 0) usage();
  if (!options.Idle && options.DurationSeconds <= 0) usage();
  return options;
}

// One descriptor per connection plus a few for the process itself.
bool raiseFileLimit(int connections) {
  const rlim_t want = static_cast<rlim_t>(connections) + 64;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= want) return true;
  if (limit.rlim_max < want) limit.rlim_max = want;  // succeeds only with privilege
  limit.rlim_cur = want;
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return true;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur >= want;
}

class LoadClient {
 public:
  explicit LoadClient(const Options& options) : options_(options), conns_(options.Connections) {
    request_ = "GET " + options.Path + " HTTP/1.1\r\nHost: " + options.Host + "\r\n\r\n";
    address_.sin_family = AF_INET;
    address_.sin_port = htons(static_cast<std::uint16_t>(options.Port));
    if (inet_pton(AF_INET, options.Host.c_str(), &address_.sin_addr) != 1) {
      std::fprintf(stderr, "conn_load: host must be an IPv4 address: %s\n", options.Host.c_str());
      std::exit(2);
    }
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
      std::perror("conn_load: epoll_create1");
      std::exit(1);
    }
  }

  int run() {
    const int opened = openAll();
    if (options_.Idle) return holdIdle(opened);
    return sendEverySecond(opened);
  }

 private:
  // Opens every connection; in idle mode each sends its one request as soon
  // as it is connected. Returns how many connected.
  int openAll() {
    const auto deadline = Clock::now() + kConnectPhaseLimit;
    int next = 0;
    int pending = 0;
    int opened = 0;
    std::vector<epoll_event> events(1024);
    while ((next < options_.Connections || pending > 0 || (options_.Idle && waiting_ > 0)) &&
           Clock::now() < deadline) {
      while (next < options_.Connections && pending < kMaxPendingConnects) {
        if (startConnect(next)) ++pending;
        ++next;
      }
      const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
      for (int i = 0; i < n; ++i) {
        const int index = static_cast<int>(events[i].data.u32);
        Conn& conn = conns_[index];
        if (conn.State == ConnState::kConnecting) {
          --pending;
          if (finishConnect(index, events[i].events)) {
            ++opened;
            if (options_.Idle) send(index);
          }
        } else {
          readable(index);
        }
      }
    }
    // What is still connecting or unanswered at the deadline counts as failed.
    for (int i = 0; i < options_.Connections; ++i) {
      if (conns_[i].State == ConnState::kConnecting || conns_[i].State == ConnState::kUnopened) {
        fail(i);
      } else if (options_.Idle && conns_[i].State == ConnState::kWaiting) {
        fail(i);
      }
    }
    return opened;
  }

  bool startConnect(int index) {
    Conn& conn = conns_[index];
    conn.Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (conn.Fd < 0) {
      conn.State = ConnState::kDead;
      ++tally_.Errors;
      return false;
    }
    // Closing with a reset leaves no TIME_WAIT behind, so runs back to back
    // do not run out of loopback ports.
    const linger noLinger{1, 0};
    setsockopt(conn.Fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    const int one = 1;
    setsockopt(conn.Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int rc = connect(conn.Fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    if (rc != 0 && errno != EINPROGRESS) {
      fail(index);
      return false;
    }
    conn.State = ConnState::kConnecting;
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u32 = static_cast<std::uint32_t>(index);
    epoll_ctl(epoll_, EPOLL_CTL_ADD, conn.Fd, &event);
    return true;
  }

  bool finishConnect(int index, std::uint32_t events) {
    Conn& conn = conns_[index];
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(conn.Fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0 || (events & (EPOLLERR | EPOLLHUP)) != 0) {
      fail(index);
      return false;
    }
    conn.State = ConnState::kReady;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u32 = static_cast<std::uint32_t>(index);
    epoll_ctl(epoll_, EPOLL_CTL_MOD, conn.Fd, &event);
    return true;
  }

  void send(int index) {
    Conn& conn = conns_[index];
    conn.SentAt = Clock::now();
    const ssize_t written = ::send(conn.Fd, request_.data(), request_.size(), MSG_NOSIGNAL);
    ++tally_.Requests;
    // A request this small always fits an empty socket buffer; a short write
    // means the connection is broken.
    if (written != static_cast<ssize_t>(request_.size())) {
      fail(index);
      return;
    }
    conn.State = ConnState::kWaiting;
    ++waiting_;
  }

  void readable(int index) {
    Conn& conn = conns_[index];
    char buffer[16384];
    while (true) {
      const ssize_t n = read(conn.Fd, buffer, sizeof buffer);
      if (n > 0) {
        conn.In.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      fail(index);  // the server closed or reset the connection
      return;
    }
    while (!conn.In.empty()) {
      const ReplyScan scan = scanReply(conn.In);
      switch (scan.Status) {
        case ReplyStatus::kIncomplete:
          return;
        case ReplyStatus::kMalformed:
          fail(index);
          return;
        case ReplyStatus::kComplete:
          break;
      }
      if (conn.State != ConnState::kWaiting) {  // an answer nobody asked for
        fail(index);
        return;
      }
      const auto latency = duration_cast<microseconds>(Clock::now() - conn.SentAt).count();
      tally_.LatenciesUs.push_back(static_cast<std::uint32_t>(std::min<std::int64_t>(latency, UINT32_MAX)));
      if (scan.Code < 200 || scan.Code > 299) ++tally_.Non2xx;
      conn.In.erase(0, scan.Consumed);
      conn.State = ConnState::kReady;
      --waiting_;
    }
  }

  void fail(int index) {
    Conn& conn = conns_[index];
    if (conn.State == ConnState::kDead) return;
    if (conn.State == ConnState::kWaiting) --waiting_;
    if (conn.Fd >= 0) close(conn.Fd);
    conn.Fd = -1;
    conn.State = ConnState::kDead;
    ++tally_.Errors;
  }

  void pollOnce(int timeoutMs) {
    epoll_event events[1024];
    const int n = epoll_wait(epoll_, events, 1024, timeoutMs);
    for (int i = 0; i < n; ++i) readable(static_cast<int>(events[i].data.u32));
  }

  int holdIdle(int opened) {
    std::printf("ready opened=%d answered=%zu errors=%" PRIu64 "\n", opened, tally_.LatenciesUs.size(),
                tally_.Errors);
    std::fflush(stdout);
    // Keep reading so that a server which closes idle connections is noticed.
    const auto until = Clock::now() + std::chrono::seconds(options_.HoldSeconds);
    while (Clock::now() < until) pollOnce(200);
    report(opened);
    return 0;
  }

  // Connection i sends at t0 + i/N s, then every second; the slots of all
  // connections together form one evenly spaced sequence.
  int sendEverySecond(int opened) {
    const auto t0 = Clock::now();
    const std::int64_t n = options_.Connections;
    const std::int64_t totalSlots = n * options_.DurationSeconds;
    auto slotTime = [&](std::int64_t slot) { return t0 + nanoseconds(slot * 1'000'000'000 / n); };
    tally_.LatenciesUs.reserve(static_cast<std::size_t>(totalSlots));
    std::int64_t slot = 0;
    Clock::time_point drainUntil{};
    while (true) {
      const auto now = Clock::now();
      for (; slot < totalSlots && slotTime(slot) <= now; ++slot) {
        const int index = static_cast<int>(slot % n);
        switch (conns_[index].State) {
          case ConnState::kReady:
            send(index);
            break;
          case ConnState::kWaiting:
            ++tally_.Missed;
            break;
          case ConnState::kUnopened:
          case ConnState::kConnecting:
          case ConnState::kDead:
            break;
        }
      }
      if (slot == totalSlots) {
        if (drainUntil == Clock::time_point{}) drainUntil = now + kDrainLimit;
        if (waiting_ == 0 || now >= drainUntil) break;
      }
      const auto wakeAt = slot < totalSlots ? slotTime(slot) : drainUntil;
      // Round up: waking a little late beats spinning, and latency is timed
      // from the actual send.
      const auto waitUs = duration_cast<microseconds>(wakeAt - now).count();
      pollOnce(static_cast<int>(std::max<std::int64_t>(0, (waitUs + 999) / 1000)));
    }
    for (int i = 0; i < options_.Connections; ++i) {
      if (conns_[i].State == ConnState::kWaiting) fail(i);  // unanswered at the end
    }
    report(opened);
    return 0;
  }

  void report(int opened) {
    auto& lat = tally_.LatenciesUs;
    std::sort(lat.begin(), lat.end());
    // Nearest-rank percentiles.
    auto percentile = [&](double q) -> std::uint32_t {
      if (lat.empty()) return 0;
      std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(lat.size()) + 0.999999);
      rank = std::clamp<std::size_t>(rank, 1, lat.size());
      return lat[rank - 1];
    };
    std::printf("connections=%d opened=%d requests=%" PRIu64 " answered=%zu p50_us=%u p99_us=%u max_us=%u"
                " errors=%" PRIu64 " non2xx=%" PRIu64 " missed=%" PRIu64 "\n",
                options_.Connections, opened, tally_.Requests, lat.size(), percentile(0.50), percentile(0.99),
                lat.empty() ? 0U : lat.back(), tally_.Errors, tally_.Non2xx, tally_.Missed);
    std::fflush(stdout);
  }

  Options options_;
  std::vector<Conn> conns_;
  std::string request_;
  sockaddr_in address_{};
  int epoll_ = -1;
  int waiting_ = 0;  // connections with a request in flight
  Tally tally_;
};

}  // namespace
}  // namespace tallycard::bench

int main(int argc, char** argv) {
  using namespace tallycard::bench;
  const Options options = parseOptions(argc, argv);
  if (!raiseFileLimit(options.Connections)) {
    std::fprintf(stderr, "conn_load: cannot raise the open-file limit to %d descriptors\n",
                 options.Connections + 64);
    return 1;
  }
  LoadClient client(options);
  return client.run();
}
