// tallycard-probe: the container image's health check. Asks the server in
// the same container for /hello over the loopback and exits 0 when it
// answers 200 within the time-out, 1 otherwise (refused, timed out, another
// status), with the reason on standard error. The image has no shell and
// no HTTP client; this needs neither, nor a resolver.
//   tallycard-probe [PORT]      (default 8080)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kDefaultPort = 8080;
constexpr auto kTimeout = std::chrono::milliseconds(2000);
constexpr std::string_view kRequest = "GET /hello HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::string_view kHealthy = "HTTP/1.1 200 ";

int fail(const char* what) {
  std::fprintf(stderr, "tallycard-probe: %s\n", what);
  return 1;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd entry{fd, events, 0};
  int result;
  do {
    result = ::poll(&entry, 1, static_cast<int>(left.count()));
  } while (result < 0 && errno == EINTR);
  return result == 1;
}

int probe(int fd, int port) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    return fail(std::strerror(errno));
  }
  if (!ready(fd, POLLOUT, deadline)) return fail("no connection within the time-out");
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    return fail(std::strerror(error != 0 ? error : errno));
  }
  if (::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(kRequest.size())) {
    return fail("the request could not be sent");
  }
  // The status line is all that is judged.
  std::string head;
  while (head.size() < kHealthy.size()) {
    if (!ready(fd, POLLIN, deadline)) return fail("no answer within the time-out");
    char bytes[64];
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    head.append(bytes, static_cast<std::size_t>(got));
  }
  if (head.compare(0, kHealthy.size(), kHealthy) != 0) return fail("the answer is not 200");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int port = kDefaultPort;
  if (argc > 2) return fail("usage: tallycard-probe [PORT]");
  if (argc == 2) {
    const std::string_view text = argv[1];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
      return fail("the port is not a number from 1 to 65535");
    }
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  const int status = probe(fd, port);
  ::close(fd);
  return status;
}
