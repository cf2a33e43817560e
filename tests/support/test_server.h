#pragma once
// The real server in-process for engine tests: it listens on 127.0.0.1 at a
// free port, serves from background threads with a fixed clock (every Date
// is "Sun, 20 Dec 2026 05:42:04 GMT") and logs into memory. Clients read
// under a deadline, so a server that hangs fails the test instead of
// stalling it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/handler.h"
#include "log_capture.h"

namespace tallycard::http {
class Router;
}  // namespace tallycard::http

namespace tallycard::server {
class Server;
}  // namespace tallycard::server

namespace tallycard::testing {

constexpr std::string_view kFixedDate = "Sun, 20 Dec 2026 05:42:04 GMT";
constexpr std::chrono::milliseconds kDeadline{5000};

struct Route {
  std::string Pattern;
  http::Handler Serve;
};

// One client connection to the test server.
class Client {
 public:
  explicit Client(std::uint16_t port);
  ~Client();
  Client(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::string_view bytes);
  // Sends `bytes` `pieceSize` bytes at a time, pausing between pieces so
  // that the server reads them apart.
  void sendInPieces(std::string_view bytes, std::size_t pieceSize);
  // Ends the sending direction; the server sees the end of the stream.
  void closeSending();

  // One whole response, read by its framing: the head, then a body by
  // Content-Length, by chunks, or up to the close. `head` says the request
  // was HEAD (no body whatever the headers say). "" and a test failure
  // when nothing complete arrives before the deadline.
  std::string readResponse(bool head = false);
  // Everything until the server closes (a reset counts as a close).
  std::string readUntilClose();
  // Whether the server closed or reset the connection, waiting up to `wait`
  // for it; bytes that arrive meanwhile are a test failure.
  bool closedWithin(std::chrono::milliseconds wait);

 private:
  // Reads more into pending_; false at the end of the stream or the deadline.
  bool fill(std::chrono::steady_clock::time_point deadline);
  bool need(std::size_t bytes, std::chrono::steady_clock::time_point deadline);

  int fd_;
  std::string pending_;  // read but not yet handed out
  bool ended_ = false;
};

// Serving once constructed: the workers run and the port accepts.
class TestServer {
 public:
  explicit TestServer(http::Handler handler, unsigned workers = 2);
  explicit TestServer(std::vector<Route> routes, unsigned workers = 2);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  Client connect() const { return Client(port_); }

  // Connects, sends `raw`, and returns every byte until the server closes.
  std::string exchange(std::string_view raw) const;
  // Connects, sends `raw`, and returns `responses` whole responses (the
  // connection may stay open).
  std::string exchange(std::string_view raw, int responses) const;

  // Everything the server logged so far, lines stamped with the fixed time.
  std::string logText() const { return log_.text(); }

 private:
  void start(http::Handler handler, unsigned workers);

  LogCapture log_;
  std::shared_ptr<http::Router> router_;
  std::unique_ptr<server::Server> server_;
  std::uint16_t port_ = 0;
  std::thread serving_;
};

}  // namespace tallycard::testing
