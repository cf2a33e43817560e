/*
 * Runs the server on a loopback port inside the test process and talks to it over plain sockets.
 * TestServer opens the listening socket, hands it to the server, serves from a thread of its own
 * and waits until that thread is serving; the destructor undoes this in the reverse order. Client
 * puts what it receives into pending_, and its readers cut whole responses from there or drain it
 * at the close. Reads and writes are nonblocking and wait in poll under a deadline.
 */
#include "test_server.h"

#include "http/router.h"
#include "response_scan.h"
#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace tallycard::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Sun, 20 Dec 2026 05:42:04 GMT.
std::time_t fixedClock() { return 1797745324; }

// Never negative, because poll takes a negative timeout as "wait for ever"; a deadline already
// past gives 0, which only looks and returns.
int remainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int listenOnLoopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so servers running at once do not collide;
  // getsockname reads the choice back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

Client::Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // Still a blocking connect: O_NONBLOCK is set only afterwards. The socket is closed by hand on
  // failure since no destructor runs for a constructor that throws.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect failed");
  }
  // Without TCP_NODELAY the kernel could merge small writes and undo the splitting of
  // sendInPieces.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

// Leaves -1 behind so that the moved-from client does not close the descriptor a second time.
Client::Client(Client&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)), ended_(other.ended_) {}

void Client::send(std::string_view bytes) {
  const auto deadline = SteadyClock::now() + kDeadline;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. A short count is normal; the rest goes out in the next turn.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd_, POLLOUT, 0};
      if (::poll(&writable, 1, remainingMs(deadline)) == 0) {
        ADD_FAILURE() << "the server stopped reading; " << bytes.size() << " bytes unsent";
        return;
      }
      continue;
    }
    return;  // the server closed: what it answered is still to be read
  }
}

// Five bytes in pieces of 2 go out as 2, 2 and 1. `pieceSize` must be above 0, or the loop makes
// no progress.
void Client::sendInPieces(std::string_view bytes, std::size_t pieceSize) {
  while (!bytes.empty()) {
    const std::size_t take = std::min(pieceSize, bytes.size());
    send(bytes.substr(0, take));
    bytes.remove_prefix(take);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Client::closeSending() { ::shutdown(fd_, SHUT_WR); }

// Makes one successful recv at most. It tries the socket before it looks at the deadline, so bytes
// that are already there are still taken when no time is left.
bool Client::fill(SteadyClock::time_point deadline) {
  if (ended_) return false;
  for (;;) {
    char buffer[64 * 1024];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    // Zero is tested first because errno means nothing then. An interrupted call is not an end: it
    // goes through poll and tries again.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      ended_ = true;  // closed or reset
      return false;
    }
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, remainingMs(deadline)) == 0) return false;
  }
}

// `bytes` is the total that pending_ must hold, not the number still missing.
bool Client::need(std::size_t bytes, SteadyClock::time_point deadline) {
  while (pending_.size() < bytes) {
    if (!fill(deadline)) return false;
  }
  return true;
}

std::string Client::readResponse(bool head) {
  const auto deadline = SteadyClock::now() + kDeadline;
  for (;;) {
    // Each turn scans pending_ again from its start, so nothing about a half-read response has to
    // be remembered between reads.
    const ResponseScan scan = scanResponse(pending_, head);
    switch (scan.Status) {
      case ScanStatus::kComplete: {
        std::string response = pending_.substr(0, scan.Consumed);
        // Bytes past this response stay for the next call, as when several answers arrive in one
        // read.
        pending_.erase(0, scan.Consumed);
        return response;
      }
      case ScanStatus::kMalformed:
        ADD_FAILURE() << "a response that cannot be framed: \"" << pending_ << "\"";
        return "";
      case ScanStatus::kIncomplete:
        break;
    }
    // Tested before Wanted is used: such a body has no length to wait for, so everything up to the
    // close belongs to it.
    if (scan.Body == ScannedBody::kToClose) {
      while (fill(deadline)) {
      }
      if (!ended_) ADD_FAILURE() << "an unframed body that never ended";
      return std::exchange(pending_, std::string());
    }
    if (!need(scan.Wanted, deadline)) {
      ADD_FAILURE() << (scan.HeadLength == 0                    ? "no whole response head"
                        : scan.Body == ScannedBody::kChunked ? "chunked body cut short"
                                                             : "body shorter than its Content-Length")
                    << "; got \"" << pending_ << "\"";
      return "";
    }
  }
}

std::string Client::readUntilClose() {
  const auto deadline = SteadyClock::now() + kDeadline;
  while (fill(deadline)) {
  }
  if (!ended_) ADD_FAILURE() << "the server did not close; got \"" << pending_ << "\"";
  return std::exchange(pending_, std::string());
}

// Running out of time is no test failure here, only a false result. Bytes left over from an
// earlier read count as unexpected too.
bool Client::closedWithin(std::chrono::milliseconds wait) {
  const auto deadline = SteadyClock::now() + wait;
  while (!ended_) {
    if (!fill(deadline)) break;
  }
  if (!pending_.empty()) ADD_FAILURE() << "unexpected bytes: \"" << pending_ << "\"";
  pending_.clear();
  return ended_;
}

TestServer::TestServer(http::Handler handler, unsigned workers) { start(std::move(handler), workers); }

TestServer::TestServer(std::vector<Route> routes, unsigned workers)
    : router_(std::make_shared<http::Router>()) {
  for (Route& route : routes) router_->handle(std::move(route.Pattern), std::move(route.Serve));
  // The handler holds its own reference to the router, so the router lives as long as the handler
  // does.
  start([router = router_](http::ResponseWriter& response,
                           const http::Request& request) { router->serve(response, request); },
        workers);
}

void TestServer::start(http::Handler handler, unsigned workers) {
  // Listening starts before the thread does, so port_ is known once the constructor returns.
  const int fd = listenOnLoopback(port_);
  server_ = std::make_unique<server::Server>(
      fd, std::move(handler),
      server::Server::Options{.Workers = workers, .Now = fixedClock, .Log = &log_.logger()});
  // The thread uses a plain pointer, so server_ has to stay in place until the thread is joined.
  serving_ = std::thread([server = server_.get()] {
    const std::string failure = server->serve();
    if (!failure.empty()) ADD_FAILURE() << "serving ended: " << failure;
  });
  server_->waitUntilServing();
}

TestServer::~TestServer() {
  // The order matters: stop() lets serve() return, join() waits for that, and only then may the
  // server go.
  server_->stop();
  serving_.join();
  server_.reset();
}

std::string TestServer::exchange(std::string_view raw) const {
  Client client = connect();
  client.send(raw);
  // If the request leaves the connection open, this waits out kDeadline and records a failure.
  return client.readUntilClose();
}

std::string TestServer::exchange(std::string_view raw, int responses) const {
  Client client = connect();
  client.send(raw);
  std::string out;
  // Read as answers to requests other than HEAD, each under a deadline of its own.
  for (int i = 0; i < responses; ++i) out += client.readResponse();
  return out;
}

}  // namespace tallycard::testing
