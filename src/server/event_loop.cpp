#include "server/event_loop.h"

#include "http/abort.h"
#include "log/logger.h"
#include "net/error_text.h"
#include "net/socket.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

namespace tallycard::server {

namespace {

constexpr int kKeepAliveSeconds = 15;
constexpr int kMaxEvents = 256;
constexpr std::int64_t kLingerMs = 500;
// After a burst of connections has closed and the loop has had nothing to
// do for this long, the freed memory goes back to the system.
constexpr int kTrimAfterIdleMs = 1000;
constexpr std::size_t kTrimAfterClosed = 256;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void ConnectionList::pushBack(Connection* connection) {
  connection->Prev = tail_;
  connection->Next = nullptr;
  if (tail_) {
    tail_->Next = connection;
  } else {
    head_ = connection;
  }
  tail_ = connection;
}

void ConnectionList::remove(Connection* connection) {
  if (connection->Prev) {
    connection->Prev->Next = connection->Next;
  } else {
    head_ = connection->Next;
  }
  if (connection->Next) {
    connection->Next->Prev = connection->Prev;
  } else {
    tail_ = connection->Prev;
  }
  connection->Prev = connection->Next = nullptr;
}

EventLoop::EventLoop(const http::ConnectionSettings& settings)
    : settings_(settings), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (!epoll_) throw std::system_error(errno, std::system_category(), "epoll_create1");
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) throw std::system_error(errno, std::system_category(), "eventfd");
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.ptr = nullptr;  // connections are never null
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &wake) != 0) {
    throw std::system_error(errno, std::system_category(), "epoll_ctl");
  }
}

// The queued sockets close with their queues.
EventLoop::~EventLoop() { closeAll(); }

void EventLoop::adopt(int fd, const sockaddr_storage& peer) {
  net::Descriptor socket(fd);
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> hold(incomingLock_);
    wasEmpty = incoming_.empty();
    incoming_.push_back(Incoming{std::move(socket), peer});
  }
  // One wake-up per batch: the loop takes the whole queue at once.
  if (wasEmpty) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
}

void EventLoop::stop() {
  stopping_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

std::string EventLoop::run() {
  // sendfile(2) has no MSG_NOSIGNAL: a client that has gone must give this
  // thread EPIPE, not end the process. Only the worker threads block it, so
  // a SIGPIPE sent to the process still ends it.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  epoll_event events[kMaxEvents];
  while (!stopping_.load(std::memory_order_relaxed)) {
    // The turns owed from the last round; those that end spent in this one
    // go behind them.
    const std::size_t owed = ready_.size();
    const int timeout = owed > 0 ? 0 : waitTimeout(lingering_.empty() ? 0 : nowMs());
    const int ready = ::epoll_wait(epoll_.get(), events, kMaxEvents, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // The loop's own descriptor or memory is broken: retrying would
      // spin, and its connections can no longer be served.
      const std::string failure = "epoll_wait: " + net::errorText(errno);
      closeAll();
      return failure;
    }
    if (ready == 0 && owed == 0 && lingering_.empty() && closedSinceTrim_ >= kTrimAfterClosed) {
      ::malloc_trim(0);
      closedSinceTrim_ = 0;
    }
    for (int i = 0; i < ready; ++i) {
      auto* connection = static_cast<Connection*>(events[i].data.ptr);
      if (!connection) {
        takeIncoming();
      } else if (connection->queued()) {
        connection->noteEvents(events[i].events);
      } else {
        dispatch(connection, events[i].events);
      }
    }
    serveReady(owed);
    if (!lingering_.empty()) closeExpired(nowMs());
  }
  // The connections go on the thread that served them.
  closeAll();
  return {};
}

int EventLoop::waitTimeout(std::int64_t now) const {
  if (!lingering_.empty()) {
    const std::int64_t left = lingering_.front()->lingerDeadline() - now;
    return left <= 0 ? 0 : static_cast<int>(left);
  }
  return closedSinceTrim_ >= kTrimAfterClosed ? kTrimAfterIdleMs : -1;
}

void EventLoop::takeIncoming() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
  {
    // The two queues trade places, so that neither side allocates for
    // every connection.
    std::lock_guard<std::mutex> hold(incomingLock_);
    taking_.swap(incoming_);
  }
  for (Incoming& pending : taking_) {
    const int fd = pending.Socket.get();
    Connection* connection = nullptr;
    std::string remote;
    try {
      net::setConnectionOptions(fd, kKeepAliveSeconds);
      remote = net::formatSocketAddress(pending.Peer);
      connection = new Connection(std::move(pending.Socket), remote, settings_, worker_);
    } catch (...) {
      // Out of memory for this one: it is dropped and logged, the loop goes on.
      http::logPanic(settings_.Log ? *settings_.Log : log::processLogger(), remote,
                     std::current_exception(), {});
      continue;
    }
    epoll_event interest{};
    // Registered once for all it will ever wait for: no call per request.
    interest.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    interest.data.ptr = connection;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &interest) != 0) {
      delete connection;
      continue;
    }
    open_.pushBack(connection);
  }
  taking_.clear();
}

void EventLoop::serveReady(std::size_t count) {
  for (; count > 0; --count) {
    Connection* connection = ready_.front();
    ready_.pop_front();
    dispatch(connection, 0);
  }
}

void EventLoop::dispatch(Connection* connection, std::uint32_t events) {
  const bool wasLingering = connection->lingering();
  Connection::Outcome outcome = Connection::Outcome::kDone;
  try {
    outcome = connection->queued() ? connection->resumeTurn(worker_) : connection->handle(events, worker_);
  } catch (...) {
    // Failures are values; should anything still escape (memory ran out),
    // that connection is lost, not the thread with all the others.
    http::logPanic(settings_.Log ? *settings_.Log : log::processLogger(), connection->remoteAddress(),
             std::current_exception(), {});
  }
  switch (outcome) {
    case Connection::Outcome::kOpen:
      return;
    case Connection::Outcome::kYielded:
      connection->enqueue();
      ready_.push_back(connection);
      return;
    case Connection::Outcome::kLingering:
      if (!wasLingering) {
        open_.remove(connection);
        connection->setLingerDeadline(nowMs() + kLingerMs);
        lingering_.pushBack(connection);
      }
      return;
    case Connection::Outcome::kDone:
      close(connection);
      return;
  }
}

void EventLoop::close(Connection* connection) {
  // A connection closes only in its own turn, off the ready list, or at
  // the loop's end, which empties the list first.
  if (connection->lingering()) {
    lingering_.remove(connection);
  } else {
    open_.remove(connection);
  }
  delete connection;  // closing the descriptor takes it out of the epoll set
  ++closedSinceTrim_;
}

void EventLoop::closeExpired(std::int64_t now) {
  // The client took too long to leave.
  while (!lingering_.empty() && lingering_.front()->lingerDeadline() <= now) {
    close(lingering_.front());
  }
}

void EventLoop::closeAll() {
  ready_.clear();
  while (!open_.empty()) close(open_.front());
  while (!lingering_.empty()) close(lingering_.front());
}

}  // namespace tallycard::server
