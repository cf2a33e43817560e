/*
 * Accepts TCP connections on a listening socket and spreads them over worker threads that each run
 * one event loop. The thread that calls serve() starts the workers, then does nothing but accept
 * and hand over until it is stopped or fails. Stopping goes through a flag and an eventfd: the
 * flag holds the decision, the descriptor wakes whoever sleeps in poll. A worker whose loop fails
 * records its text and triggers the same stop, so serve() ends in one place, joins the workers and
 * returns the failure, or an empty string after a plain stop.
 */
#include "http/server.h"

#include "http/event_loop.h"
#include "http/program_image.h"
#include "http/request_stream.h"
#include "http/usable_cpus.h"
#include "log/logger.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace tallycard::http {

namespace {

constexpr int kFirstRetryMs = 5;
constexpr int kLastRetryMs = 1000;

// The affinity mask comes first because a process pinned to 2 of 16 CPUs should count 2. If the
// mask cannot be read, the hardware count stands in; that may be 0 when unknown, hence the floor
// of 1.
unsigned allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Failures that say nothing about the listening socket: the process is out
// of descriptors or memory for a moment, or the connection that was waiting
// went wrong before it could be taken.
bool isTemporary(int error) {
  switch (error) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case EPROTO: case EPERM:
    case ECONNRESET: case ETIMEDOUT: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
    case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Whole seconds are shortened: 1000 gives "1s", 640 gives "640ms", 1500 stays "1500ms".
std::string formatDelay(int milliseconds) {
  if (milliseconds >= 1000 && milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + "s";
  return std::to_string(milliseconds) + "ms";
}

std::string localAddressOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  return formatSocketAddress(&address);
}

}  // namespace

// Lowers the first letter so that the text reads on after a colon: "Too many open files" becomes
// "too many open files".
std::string errorText(int error) {
  std::string text = std::error_code(error, std::system_category()).message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string formatSocketAddress(const void* address) {
  const auto* generic = static_cast<const sockaddr*>(address);
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  if (generic->sa_family == AF_INET) {
    const auto* v4 = static_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (generic->sa_family == AF_INET6) {
    const auto* v6 = static_cast<const sockaddr_in6*>(address);
    const std::string port = std::to_string(ntohs(v6->sin6_port));
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      ::inet_ntop(AF_INET, v6->sin6_addr.s6_addr + 12, text, sizeof text);
      return std::string(text) + ":" + port;
    }
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    std::string host = text;
    // A link-local address is ambiguous without its interface: "fe80::1%eth0", or the bare index
    // when the interface has no name.
    if (v6->sin6_scope_id != 0) {
      char name[IF_NAMESIZE] = {};
      host += '%';
      host += ::if_indextoname(v6->sin6_scope_id, name) ? std::string(name)
                                                       : std::to_string(v6->sin6_scope_id);
    }
    return "[" + host + "]:" + port;
  }
  return "";
}

struct Server::Worker {
  explicit Worker(const ConnectionSettings& settings) : Loop(settings) {}
  // One thread per event loop: connections on it need no locks.
  EventLoop Loop;
  std::thread Thread;
};

Server::Server(int listeningFd, Handler handler, unsigned workers)
    : Server(listeningFd, std::move(handler), Options{.Workers = workers}) {}

Server::Server(int listeningFd, Handler handler, Options options)
    : listenFd_(listeningFd),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      workerCount_(options.Workers ? options.Workers : capToCpuQuota(allowedCpus())),
      localAddress_(localAddressOf(listeningFd)),
      settings_(std::make_unique<ConnectionSettings>(ConnectionSettings{
          std::move(handler), options.Now, options.Log ? options.Log : &log::processLogger()})) {}

// Owns the listening descriptor. Both descriptors are closed only after the workers are joined,
// since a failing worker still writes to stopFd_ through fail().
Server::~Server() {
  stop();
  stopWorkers();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void Server::stop() {
  // Set before the wake-up, so that a thread woken by the descriptor finds the flag true. The
  // eventfd's count is left unread by serve() and pause(), so it stays readable and every later
  // poll there returns at once.
  stopped_.store(true);
  const std::uint64_t one = 1;
  if (stopFd_ >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  }
}

void Server::stopWorkers() {
  // All loops are told before any is joined, so they wind down side by side. A second call finds
  // the list empty and does nothing.
  for (auto& worker : workers_) worker->Loop.stop();
  for (auto& worker : workers_) {
    if (worker->Thread.joinable()) worker->Thread.join();
  }
  // The event loops go with their unfinished connections.
  workers_.clear();
}

// Sleeps on the stop descriptor, so stop() cuts the wait short. False means stop; a signal may
// also end the wait early, which merely brings the next accept forward.
bool Server::pause(int milliseconds) {
  pollfd wake{stopFd_, POLLIN, 0};
  ::poll(&wake, 1, milliseconds);
  return !stopped_.load();
}

// Round robin: with 3 workers, connections go to 0, 1, 2, 0. Needs at least one worker, as the
// size is the divisor.
void Server::handOver(int fd, const void* peer) {
  Worker& worker = *workers_[nextWorker_];
  nextWorker_ = (nextWorker_ + 1) % workers_.size();
  worker.Loop.adopt(fd, *static_cast<const sockaddr_storage*>(peer));
}

// Also returns when starting the workers failed, so only serve()'s result tells whether serving
// began.
void Server::waitUntilServing() const { serving_.wait(false); }

std::string Server::serve() {
  // While descriptors are free: the executable, for sending large embedded
  // files from the page cache.
  openProgramImage();
  try {
    for (unsigned i = 0; i < workerCount_; ++i) {
      // The event loop makes its own descriptors (epoll, its wake-up) now,
      // while some are free: made for the first connection instead, they
      // would fail with "too many open files" when accepting has just run out.
      auto worker = std::make_unique<Worker>(*settings_);
      worker->Thread = std::thread([this, loop = &worker->Loop] {
        if (std::string failure = loop->run(); !failure.empty()) fail(std::move(failure));
      });
      workers_.push_back(std::move(worker));
    }
  } catch (const std::system_error& error) {
    // Out of threads or descriptors before serving began.
    stopWorkers();
    // Released on failure too, or waitUntilServing() would block forever.
    serving_.store(true);
    serving_.notify_all();
    return std::string("http: starting workers: ") + error.what();
  }
  serving_.store(true);
  serving_.notify_all();
  // Non-blocking, so that one wake-up takes every waiting connection.
  if (const int flags = ::fcntl(listenFd_, F_GETFL); flags >= 0) {
    ::fcntl(listenFd_, F_SETFL, flags | O_NONBLOCK);
  }

  std::string failure;
  int delay = 0;
  while (!stopped_.load() && failure.empty()) {
    pollfd ready[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) {
      failure = "accept tcp " + localAddress_ + ": poll: " + errorText(errno);
      break;
    }
    if (stopped_.load()) break;
    // After EINTR, poll has left revents at the 0 set above, so the loop just polls again. Error
    // bits count as ready: accept4 then reports the cause.
    if (ready[0].revents == 0) continue;
    for (;;) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        // Only a connection taken resets the back-off; an emptied queue leaves it as it was.
        delay = 0;
        handOver(fd, &peer);
        continue;
      }
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) break;
      // A signal, or a client that gave up while waiting: nothing failed.
      if (error == EINTR || error == ECONNABORTED) continue;
      const std::string text = "accept tcp " + localAddress_ + ": accept4: " + errorText(error);
      if (!isTemporary(error)) {
        failure = text;
        break;
      }
      // Successive failures wait 5, 10, 20 and so on to 640, then 1000 ms for each further one.
      // Without the wait, a pending connection would keep poll ready and the loop would spin while
      // descriptors are short.
      delay = delay == 0 ? kFirstRetryMs : std::min(delay * 2, kLastRetryMs);
      settings_->Log->print("http: Accept error: " + text + "; retrying in " + formatDelay(delay));
      if (!pause(delay)) break;
    }
  }
  // Joined before workerFailure_ is read, so a worker failing during the stop is still reported. A
  // failure of accepting itself takes precedence.
  stopWorkers();
  if (failure.empty()) {
    std::lock_guard<std::mutex> hold(failureLock_);
    failure = std::move(workerFailure_);
  }
  return failure;
}

// Runs on the failing worker's own thread, so it only calls stop(): stopWorkers() would have the
// thread join itself. The first failure is kept, later ones are dropped.
void Server::fail(std::string failure) {
  {
    std::lock_guard<std::mutex> hold(failureLock_);
    if (!workerFailure_.empty()) return;
    workerFailure_ = "http: worker: " + std::move(failure);
  }
  stop();
}

}  // namespace tallycard::http
