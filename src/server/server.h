#pragma once
// The HTTP server: one accept loop on a listening socket, worker threads
// that each run their own event loop, connections handed to them in turn.

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/date.h"
#include "http/handler.h"
#include "net/descriptor.h"

namespace tallycard::log {
class Logger;
}

namespace tallycard::http {
struct ConnectionSettings;
}

namespace tallycard::server {

class Server {
 public:
  struct Options {
    unsigned Workers = 0;         // 0: one per CPU the process may use (capToCpuQuota)
    http::Clock Now = nullptr;    // the system clock when null
    log::Logger* Log = nullptr;   // the process logger when null
  };

  // Takes over `listeningFd` (a bound, listening TCP socket) and closes it
  // when destroyed. `handler` answers every request but "OPTIONS *".
  Server(int listeningFd, http::Handler handler, unsigned workers = 0);
  Server(int listeningFd, http::Handler handler, Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts and serves until accepting fails for good, and returns that
  // failure ("accept tcp 127.0.0.1:8080: accept4: bad file descriptor");
  // temporary failures are logged and retried after a growing delay.
  // Returns "" when stop() ended it, the reason when the workers could
  // not be started, and a worker's when its event loop failed
  // ("http: worker: epoll_wait: ..."). Call once.
  std::string serve();

  // Returns once serve() accepts (its workers run) or has returned.
  void waitUntilServing() const;

  // Ends serve() from any thread; open connections are dropped. For tests:
  // the program itself serves until it is killed. Destroy the server only
  // once serve() has returned.
  void stop();

  unsigned workers() const { return workerCount_; }

 private:
  struct Worker;

  void handOver(int fd, const sockaddr_storage& peer);
  bool pause(int milliseconds);  // false when stopped meanwhile
  void stopWorkers();
  // A worker's loop failed: serving ends with `failure`.
  void fail(std::string failure);

  net::Descriptor listen_;
  net::Descriptor stop_;  // readable once stop() is called
  unsigned workerCount_;
  std::string localAddress_;  // for the accept error texts
  std::unique_ptr<http::ConnectionSettings> settings_;  // shared by the connections
  std::vector<std::unique_ptr<Worker>> workers_;
  std::size_t nextWorker_ = 0;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> serving_{false};  // or done trying
  std::mutex failureLock_;
  std::string workerFailure_;  // the first worker's failure, under failureLock_
};

}  // namespace tallycard::server
