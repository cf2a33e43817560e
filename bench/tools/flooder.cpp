// A hostile client for the fairness benchmark: N connections, each of which
// writes the same batch of requests over and over without waiting while a
// second thread reads and drops everything that comes back, so that both
// directions of the socket stay busy for as long as the server lets them.
//
// usage: flooder --port P --connections N --duration S --batch FILE
// Output, one line on standard output:
//   connections=N sent_bytes=B received_bytes=R
// Exits 1 when a connection could not be opened.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  int Port = 0;
  int Connections = 1;
  int Duration = 5;
  std::string Batch;
};

class Connection {
 public:
  Connection(int port, const std::string& batch, const std::atomic<bool>& stop) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return;
    }
    writer_ = std::thread([this, &batch, &stop] {
      while (!stop) {
        for (std::size_t at = 0; at < batch.size() && !stop;) {
          const ssize_t n = ::send(fd_, batch.data() + at, batch.size() - at, MSG_NOSIGNAL);
          if (n <= 0) return;
          at += static_cast<std::size_t>(n);
          sent_ += static_cast<std::uint64_t>(n);
        }
      }
    });
    reader_ = std::thread([this] {
      std::vector<char> buffer(1 << 20);
      for (;;) {
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        received_ += static_cast<std::uint64_t>(n);
      }
    });
  }
  // Shutting the socket down wakes both threads wherever they block.
  void finish() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    writer_.join();
    reader_.join();
    ::close(fd_);
    fd_ = -1;
  }
  ~Connection() { finish(); }

  bool open() const { return fd_ >= 0; }
  std::uint64_t sent() const { return sent_; }
  std::uint64_t received() const { return received_; }

 private:
  int fd_ = -1;
  std::thread writer_;
  std::thread reader_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> received_{0};
};

int usage() {
  std::fprintf(stderr, "usage: flooder --port P --connections N --duration S --batch FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string batchFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--port") {
      options.Port = std::atoi(value);
    } else if (flag == "--connections") {
      options.Connections = std::atoi(value);
    } else if (flag == "--duration") {
      options.Duration = std::atoi(value);
    } else if (flag == "--batch") {
      batchFile = value;
    } else {
      return usage();
    }
  }
  std::ifstream in(batchFile, std::ios::binary);
  options.Batch.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (options.Port <= 0 || options.Connections <= 0 || options.Duration <= 0 || options.Batch.empty()) return usage();

  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<Connection>> connections;
  bool allOpen = true;
  for (int i = 0; i < options.Connections; ++i) {
    connections.push_back(std::make_unique<Connection>(options.Port, options.Batch, stop));
    allOpen = allOpen && connections.back()->open();
  }
  std::this_thread::sleep_for(std::chrono::seconds(options.Duration));
  stop = true;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  for (auto& connection : connections) {
    connection->finish();
    sent += connection->sent();
    received += connection->received();
  }
  std::printf("connections=%d sent_bytes=%" PRIu64 " received_bytes=%" PRIu64 "\n", options.Connections, sent,
              received);
  return allOpen ? 0 : 1;
}
