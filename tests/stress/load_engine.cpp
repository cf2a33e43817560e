/*
 * Drives a plan of keep-alive requests against a loopback server from several epoll threads and
 * checks the answers as they arrive. runLoad deals connection indexes out to the workers, runs
 * each on its own thread and joins them; the workers meet only in Shared. No request is sent until
 * every connection of the plan has been counted as connected or failed. From then on a connection
 * goes round startNext, send and receive until its quota is met or a check fails, and a common
 * deadline stops whatever is left.
 */
#include "load_engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <memory>
#include <thread>

namespace tallycard::stress {

namespace {

// A connection moves from kConnecting to kReady, then alternates between kSending and kReading,
// and ends in kDone. The event loop picks its action by this state alone.
enum class Phase { kConnecting, kReady, kSending, kReading, kDone };

// Done and Quota span the whole connection; Sent, Head, InBody and BodyAt belong to the current
// exchange and are reset by startNext. Fd is -1 whenever no socket is held.
struct Connection {
  int Fd = -1;
  int Index = 0;
  Phase State = Phase::kConnecting;
  long Quota = 0;
  long Done = 0;
  const Exchange* Current = nullptr;
  std::size_t Sent = 0;
  std::string Head;
  bool InBody = false;
  std::size_t BodyAt = 0;
};

// Holds the plan by reference, so the plan must outlive the run. Connected also counts failed
// attempts, or Go would never be set after one. Deadline is written before the threads start and
// only read afterwards, so it needs no lock.
struct Shared {
  explicit Shared(const LoadPlan& plan) : Plan(plan) {}
  const LoadPlan& Plan;
  std::atomic<int> Connected{0};
  std::atomic<int> Open{0};
  std::atomic<int> PeakOpen{0};
  std::atomic<bool> Go{false};
  std::atomic<long> Answered{0};
  std::atomic<long> Failures{0};
  std::mutex Mutex;
  std::vector<std::string> FirstFailures;
  std::chrono::steady_clock::time_point Deadline;
  std::atomic<bool> TimedOut{false};
};

class Worker {
 public:
  Worker(Shared& shared, std::vector<int> indexes) : shared_(shared), indexes_(std::move(indexes)) {}

  void run() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    // Sized once, before any socket is registered: a connection's position here is its epoll key,
    // so the vector must not be reordered later.
    connections_.resize(indexes_.size());
    const LoadPlan& plan = shared_.Plan;
    // The remainder goes to the lowest indexes: 10 requests over 4 connections give base 2 and
    // extra 2, so connections 0 and 1 ask three times, the others twice.
    const long base = plan.Requests / plan.Connections;
    const long extra = plan.Requests % plan.Connections;
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
      connections_[i].Index = indexes_[i];
      connections_[i].Quota = base + (indexes_[i] < extra ? 1 : 0);
    }
    std::size_t nextToOpen = 0;
    int connecting = 0;
    bool kicked = false;
    std::size_t live = connections_.size();
    epoll_event events[256];
    while (live > 0) {
      if (std::chrono::steady_clock::now() > shared_.Deadline) {
        shared_.TimedOut = true;
        break;
      }
      // Opening in waves keeps the listen backlog from overflowing.
      while (nextToOpen < connections_.size() && connecting < 128) {
        if (open(connections_[nextToOpen])) {
          ++connecting;
        } else {
          --live;
        }
        ++nextToOpen;
      }
      // Connections that became ready before the start have no event coming to wake them, so they
      // are started from here, once.
      if (!kicked && shared_.Go) {
        kicked = true;
        for (Connection& c : connections_) {
          if (c.State == Phase::kReady) startNext(c, live);
        }
      }
      // The 5 ms limit lets a worker without events still notice Go set by another thread, and the
      // deadline.
      int n = ::epoll_wait(epoll_, events, 256, 5);
      for (int e = 0; e < n; ++e) {
        Connection& c = connections_[events[e].data.u32];
        switch (c.State) {
          case Phase::kConnecting: {
            --connecting;
            int error = 0;
            // A non-blocking connect reports its end as writability, whether it worked or not;
            // SO_ERROR tells which.
            socklen_t length = sizeof error;
            ::getsockopt(c.Fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
              fail(c, std::string("connect: ") + std::strerror(error), live);
              break;
            }
            c.State = Phase::kReady;
            // A connected idle socket is nearly always writable, so leaving EPOLLOUT on would make
            // epoll_wait return at once every time.
            modify(c, 0);
            // fetch_add returns the old value, so exactly one thread sees the total reached and
            // sets Go.
            if (shared_.Connected.fetch_add(1) + 1 == shared_.Plan.Connections) shared_.Go = true;
            if (kicked) startNext(c, live);
            break;
          }
          case Phase::kSending: send(c, live); break;
          case Phase::kReading: receive(c, live); break;
          case Phase::kReady:
          case Phase::kDone: {
            // The server spoke out of turn or closed an idle connection.
            char byte;
            ssize_t got = ::recv(c.Fd, &byte, 1, MSG_DONTWAIT);
            fail(c, got == 0 ? "closed while idle" : "bytes while idle", live);
            break;
          }
        }
      }
    }
    // Only a time-out leaves sockets open here; finish() has set the others to -1.
    for (Connection& c : connections_) {
      if (c.Fd >= 0) ::close(c.Fd);
    }
    ::close(epoll_);
  }

 private:
  // Failures in here go through notStarted() and not fail(), because finish() would lower Open,
  // which has not been raised yet. The caller lowers live.
  bool open(Connection& c) {
    c.Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.Fd < 0) {
      record(std::string("socket: ") + std::strerror(errno));
      notStarted(c);
      return false;
    }
    int one = 1;
    ::setsockopt(c.Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(shared_.Plan.Port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(c.Fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
      record(std::string("connect: ") + std::strerror(errno));
      ::close(c.Fd);
      c.Fd = -1;
      notStarted(c);
      return false;
    }
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u32 = static_cast<std::uint32_t>(&c - connections_.data());
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.Fd, &event);
    int open = shared_.Open.fetch_add(1) + 1;
    // Raises the peak without a lock: when another thread changes it first, the failed exchange
    // reloads peak. With open 12 and peak 10 replaced by 11 it tries again; replaced by 13 it
    // stops.
    int peak = shared_.PeakOpen.load();
    while (open > peak && !shared_.PeakOpen.compare_exchange_weak(peak, open)) {
    }
    return true;
  }

  // A connection that never opened still counts towards the start.
  void notStarted(Connection& c) {
    c.State = Phase::kDone;
    shared_.Failures.fetch_add(1);
    if (shared_.Connected.fetch_add(1) + 1 == shared_.Plan.Connections) shared_.Go = true;
  }

  void modify(Connection& c, std::uint32_t events) {
    epoll_event event{};
    event.events = events == 0 ? EPOLLIN : events;  // idle: watch for a close
    event.data.u32 = static_cast<std::uint32_t>(&c - connections_.data());
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.Fd, &event);
  }

  // Picks by index plus count so that neighbours ask for different things: connection 3 with 9
  // done and a mix of 10 takes entry 12 % 10 = 2. The mix must not be empty.
  void startNext(Connection& c, std::size_t& live) {
    if (c.Done == c.Quota) {
      finish(c, live);
      return;
    }
    const std::vector<Exchange>& mix = shared_.Plan.Mix;
    c.Current = &mix[static_cast<std::size_t>(c.Index + c.Done) % mix.size()];
    c.Sent = 0;
    c.Head.clear();
    c.InBody = false;
    c.BodyAt = 0;
    c.State = Phase::kSending;
    send(c, live);
  }

  void send(Connection& c, std::size_t& live) {
    const std::string& request = c.Current->Request;
    while (c.Sent < request.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error for fail(); SIGPIPE would end
      // the whole client.
      ssize_t n = ::send(c.Fd, request.data() + c.Sent, request.size() - c.Sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EAGAIN) {
        modify(c, EPOLLOUT);
        return;
      }
      if (n <= 0) {
        fail(c, std::string("send: ") + std::strerror(errno), live);
        return;
      }
      c.Sent += static_cast<std::size_t>(n);
    }
    c.State = Phase::kReading;
    modify(c, EPOLLIN);
  }

  // Reads until the socket is drained. One answer's end may start the next request within this
  // loop, so consume() decides whether reading goes on; after a false the socket may already be
  // closed.
  void receive(Connection& c, std::size_t& live) {
    for (;;) {
      ssize_t n = ::recv(c.Fd, buffer_, sizeof buffer_, 0);
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        fail(c, n == 0 ? "closed mid-response" : std::string("recv: ") + std::strerror(errno), live);
        return;
      }
      std::string_view bytes(buffer_, static_cast<std::size_t>(n));
      if (!consume(c, bytes, live)) return;
    }
  }

  // False when the connection is no longer reading.
  bool consume(Connection& c, std::string_view bytes, std::size_t& live) {
    const std::string& body = c.Current->Body;
    if (!c.InBody) {
      const std::size_t before = c.Head.size();
      c.Head.append(bytes);
      // The blank line can be split between two reads, so the search steps back three bytes: with
      // 100 bytes held it starts at 97.
      const std::size_t end = c.Head.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
      if (end == std::string::npos) {
        if (c.Head.size() > 4096) fail(c, "head too long", live);
        return c.State == Phase::kReading;
      }
      const std::string head = c.Head.substr(0, end + 4);
      // The line ends on both sides keep a wanted length of 12 from matching 120.
      const std::string wantLength = "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
      if (head.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || head.find(wantLength) == std::string::npos ||
          head.find("Transfer-Encoding") != std::string::npos) {
        fail(c, "unexpected head: " + head.substr(0, 200), live);
        return false;
      }
      bytes = std::string_view(c.Head).substr(end + 4);
      c.InBody = true;
      // `bytes` views Head: compare before Head changes.
      if (!compare(c, bytes, live)) return false;
    } else if (!compare(c, bytes, live)) {
      return false;
    }
    // After startNext the state is kReading only if the next request went out whole; a blocked
    // send, a met quota or a failure ends the read loop.
    if (c.BodyAt == body.size()) {
      ++c.Done;
      shared_.Answered.fetch_add(1, std::memory_order_relaxed);
      startNext(c, live);
      return c.State == Phase::kReading;
    }
    return true;
  }

  bool compare(Connection& c, std::string_view bytes, std::size_t& live) {
    const std::string& body = c.Current->Body;
    // BodyAt never passes the body's size, so the subtraction cannot wrap. With 20 of 29 bytes
    // matched, 10 more are one too many.
    if (bytes.size() > body.size() - c.BodyAt) {
      fail(c, "bytes past the announced length", live);
      return false;
    }
    if (std::memcmp(bytes.data(), body.data() + c.BodyAt, bytes.size()) != 0) {
      fail(c, "body differs at byte " + std::to_string(c.BodyAt) + " of " + c.Current->Request.substr(0, 40),
           live);
      return false;
    }
    c.BodyAt += bytes.size();
    return true;
  }

  void finish(Connection& c, std::size_t& live) {
    ::close(c.Fd);
    c.Fd = -1;
    c.State = Phase::kDone;
    shared_.Open.fetch_sub(1);
    --live;
  }

  // A failed connection is not reopened and its remaining requests are not handed to others, so
  // Answered then falls short of the plan.
  void fail(Connection& c, const std::string& why, std::size_t& live) {
    if (c.State == Phase::kConnecting || c.State == Phase::kReady) {
      // Counted towards the start so that the others do not wait for it.
      if (c.State == Phase::kConnecting &&
          shared_.Connected.fetch_add(1) + 1 == shared_.Plan.Connections)
        shared_.Go = true;
    }
    shared_.Failures.fetch_add(1);
    record(why);
    finish(c, live);
  }

  void record(const std::string& why) {
    std::lock_guard lock(shared_.Mutex);
    if (shared_.FirstFailures.size() < 8) shared_.FirstFailures.push_back(why);
  }

  Shared& shared_;
  std::vector<int> indexes_;
  std::vector<Connection> connections_;
  int epoll_ = -1;
  char buffer_[65536];
};

}  // namespace

LoadResult runLoad(const LoadPlan& plan) {
  Shared shared(plan);
  shared.Deadline = std::chrono::steady_clock::now() + plan.Limit;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < plan.Threads; ++t) {
    std::vector<int> indexes;
    // Deals indexes out in strides: with 10 connections and 4 threads, worker 1 gets 1, 5 and 9. A
    // worker left without indexes returns at once.
    for (int c = t; c < plan.Connections; c += plan.Threads) indexes.push_back(c);
    workers.push_back(std::make_unique<Worker>(shared, std::move(indexes)));
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (auto& worker : workers) threads.emplace_back([&worker] { worker->run(); });
  std::chrono::steady_clock::time_point go;
  while (!shared.Go && std::chrono::steady_clock::now() < shared.Deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  go = std::chrono::steady_clock::now();
  for (auto& thread : threads) thread.join();
  const auto end = std::chrono::steady_clock::now();

  LoadResult result;
  // Read after the joins, so FirstFailures needs no lock here.
  result.Answered = shared.Answered;
  result.Failures = shared.Failures;
  result.FirstFailures = shared.FirstFailures;
  result.PeakOpen = shared.PeakOpen;
  result.ConnectSeconds = std::chrono::duration<double>(go - start).count();
  result.RequestSeconds = std::chrono::duration<double>(end - go).count();
  result.TimedOut = shared.TimedOut;
  return result;
}

}  // namespace tallycard::stress
