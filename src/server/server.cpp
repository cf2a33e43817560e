#include "server/server.h"

#include "http/request_stream.h"
#include "log/logger.h"
#include "net/error_text.h"
#include "net/socket.h"
#include "server/event_loop.h"
#include "server/program_image.h"
#include "server/usable_cpus.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace tallycard::server {

namespace {

constexpr int kFirstRetryMs = 5;
constexpr int kLastRetryMs = 1000;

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

std::string formatDelay(int milliseconds) {
  if (milliseconds >= 1000 && milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + "s";
  return std::to_string(milliseconds) + "ms";
}

}  // namespace

struct Server::Worker {
  explicit Worker(const http::ConnectionSettings& settings) : Loop(settings) {}
  // One thread per event loop: connections on it need no locks.
  EventLoop Loop;
  std::thread Thread;
};

Server::Server(int listeningFd, http::Handler handler, unsigned workers)
    : Server(listeningFd, std::move(handler), Options{.Workers = workers}) {}

Server::Server(int listeningFd, http::Handler handler, Options options)
    : listen_(listeningFd),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      workerCount_(options.Workers ? options.Workers : capToCpuQuota(allowedCpus())),
      localAddress_(net::localAddress(listeningFd)),
      settings_(std::make_unique<http::ConnectionSettings>(http::ConnectionSettings{
          std::move(handler), options.Now, options.Log ? options.Log : &log::processLogger()})) {}

Server::~Server() {
  stop();
  stopWorkers();
}

void Server::stop() {
  stopped_.store(true);
  const std::uint64_t one = 1;
  if (stop_) {
    [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
  }
}

void Server::stopWorkers() {
  for (auto& worker : workers_) worker->Loop.stop();
  for (auto& worker : workers_) {
    if (worker->Thread.joinable()) worker->Thread.join();
  }
  // The event loops go with their unfinished connections.
  workers_.clear();
}

bool Server::pause(int milliseconds) {
  pollfd wake{stop_.get(), POLLIN, 0};
  ::poll(&wake, 1, milliseconds);
  return !stopped_.load();
}

void Server::handOver(int fd, const sockaddr_storage& peer) {
  Worker& worker = *workers_[nextWorker_];
  nextWorker_ = (nextWorker_ + 1) % workers_.size();
  worker.Loop.adopt(fd, peer);
}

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
    serving_.store(true);
    serving_.notify_all();
    return std::string("http: starting workers: ") + error.what();
  }
  serving_.store(true);
  serving_.notify_all();
  // Non-blocking, so that one wake-up takes every waiting connection.
  net::setNonBlocking(listen_.get());

  std::string failure;
  int delay = 0;
  while (!stopped_.load() && failure.empty()) {
    pollfd ready[2] = {{listen_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) {
      failure = "accept tcp " + localAddress_ + ": poll: " + net::errorText(errno);
      break;
    }
    if (stopped_.load()) break;
    if (ready[0].revents == 0) continue;
    for (;;) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(listen_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        delay = 0;
        handOver(fd, peer);
        continue;
      }
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) break;
      // A signal, or a client that gave up while waiting: nothing failed.
      if (error == EINTR || error == ECONNABORTED) continue;
      const std::string text = "accept tcp " + localAddress_ + ": accept4: " + net::errorText(error);
      if (!isTemporary(error)) {
        failure = text;
        break;
      }
      delay = delay == 0 ? kFirstRetryMs : std::min(delay * 2, kLastRetryMs);
      settings_->Log->print("http: Accept error: " + text + "; retrying in " + formatDelay(delay));
      if (!pause(delay)) break;
    }
  }
  stopWorkers();
  if (failure.empty()) {
    std::lock_guard<std::mutex> hold(failureLock_);
    failure = std::move(workerFailure_);
  }
  return failure;
}

void Server::fail(std::string failure) {
  {
    std::lock_guard<std::mutex> hold(failureLock_);
    if (!workerFailure_.empty()) return;
    workerFailure_ = "http: worker: " + std::move(failure);
  }
  stop();
}

}  // namespace tallycard::server
