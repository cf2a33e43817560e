#pragma once
// One worker thread's event loop: an epoll instance with every connection
// of the worker registered once, edge-triggered for reading and writing,
// connections handed over by the accept loop through a queue and a wake-up.

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "net/descriptor.h"
#include "server/connection.h"

namespace tallycard::http {
struct ConnectionSettings;
}

namespace tallycard::server {

// Connections linked through their own Prev and Next, oldest first.
class ConnectionList {
 public:
  bool empty() const { return head_ == nullptr; }
  Connection* front() const { return head_; }
  void pushBack(Connection* connection);
  void remove(Connection* connection);

 private:
  Connection* head_ = nullptr;
  Connection* tail_ = nullptr;
};

class EventLoop {
 public:
  // Makes the loop's descriptors now, while some are free; throws
  // std::system_error when it cannot.
  explicit EventLoop(const http::ConnectionSettings& settings);
  // Closes every connection still open and every one not yet taken.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // From any thread: the loop takes over `fd`, a connected non-blocking
  // socket from `peer`.
  void adopt(int fd, const sockaddr_storage& peer);
  // Serves on the calling thread until stop(), and returns ""; or until
  // waiting for events fails, and returns why ("epoll_wait: ...").
  std::string run();
  // From any thread: ends run() soon; its connections are dropped.
  void stop();

 private:
  struct Incoming {
    net::Descriptor Socket;
    sockaddr_storage Peer;
  };

  void takeIncoming();
  // One turn of `connection`: on its event, or its place in the ready list.
  void dispatch(Connection* connection, std::uint32_t events);
  // One more turn for each of the first `count` connections of the ready
  // list, in order.
  void serveReady(std::size_t count);
  void close(Connection* connection);
  void closeExpired(std::int64_t now);
  int waitTimeout(std::int64_t now) const;
  void closeAll();

  const http::ConnectionSettings& settings_;
  net::Descriptor epoll_;
  net::Descriptor wake_;  // readable when connections wait in incoming_, or stop() was called
  WorkerState worker_;
  ConnectionList open_;
  ConnectionList lingering_;  // by deadline, which all come the same time after their start
  // Connections whose turn ended with work left, oldest first. While any
  // wait, the loop polls for events without waiting, so the others on the
  // worker get their turns between theirs.
  std::deque<Connection*> ready_;
  std::size_t closedSinceTrim_ = 0;

  std::mutex incomingLock_;
  std::vector<Incoming> incoming_;
  std::vector<Incoming> taking_;  // the loop's side: only its thread touches it
  std::atomic<bool> stopping_{false};
};

}  // namespace tallycard::server
