/*
 * Opens IPv4 loopback connections, sends on them and reads back, with a poll() against the
 * deadline before each recv(). Deadlines are absolute steady-clock points, so a series of reads
 * shares one time budget. readResponse() alternates between scanResponse(), which judges the bytes
 * held so far, and fill(), which appends more to the caller's buffer. That buffer must stay with
 * its connection from one call to the next, while readUntilClose() reads the socket directly and
 * does not look at it.
 */
#include "wire.h"

#include "response_scan.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tallycard::stress {

namespace {

// Waits until `fd` is readable; false at the deadline.
bool waitReadable(int fd, Deadline deadline) {
  // The cast drops fractions: with 0.6 ms left the count is 0, which already counts as expired.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd entry{fd, POLLIN, 0};
  // A hangup or socket error also makes poll() return above 0, so the recv() that follows reports
  // it.
  return ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
}

// Appends what arrives to `buffer`: >0 bytes, 0 at the end, -1 on error or deadline.
long fill(int fd, std::string& buffer, Deadline deadline) {
  if (!waitReadable(fd, deadline)) return -1;
  char chunk[65536];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
  return n;
}

}  // namespace

Deadline after(std::chrono::milliseconds wait) { return std::chrono::steady_clock::now() + wait; }

ConnectResult connectTo(std::uint16_t port, const char* source, int receiveBuffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, std::string("socket: ") + std::strerror(errno)};
  // Set before connect(), because the TCP handshake fixes the window scale.
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  // The default source needs no bind. For another one the port stays 0, so the kernel picks a free
  // port on that address.
  if (std::strcmp(source, "127.0.0.1") != 0 &&
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    // The text is built before close(), which may overwrite errno.
    std::string error = std::string("bind: ") + std::strerror(errno);
    ::close(fd);
    return {-1, error};
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    std::string error = std::string("connect: ") + std::strerror(errno);
    ::close(fd);
    return {-1, error};
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return {fd, ""};
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL a closed peer yields an error here instead of a SIGPIPE that ends the
    // process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void resetClose(int fd) {
  linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(fd);
}

std::uint16_t localPort(int fd) {
  // Zeroed first, so a failed getsockname() gives port 0.
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

Response readResponse(int fd, std::string& leftover, Deadline deadline, bool head) {
  Response response;
  std::string& buffer = leftover;
  for (;;) {
    const testing::ResponseScan scan = testing::scanResponse(buffer, head);
    if (scan.Status == testing::ScanStatus::kMalformed) {
      response.Error = "a response that cannot be framed: " + buffer.substr(0, 40);
      return response;
    }
    // Such a scan stays kIncomplete however much arrives, so it is tested apart from kComplete.
    const bool toClose = scan.Body == testing::ScannedBody::kToClose;
    if (scan.Status == testing::ScanStatus::kComplete || toClose) {
      if (toClose) {
        while (fill(fd, buffer, deadline) > 0) {
        }
      }
      const std::size_t end = toClose ? buffer.size() : scan.Consumed;
      response.Complete = true;
      response.Status = scan.Code;
      // Drops the CRLF CRLF that ends the head; HeadLength is set in both cases that lead here.
      response.Head = buffer.substr(0, scan.HeadLength - 4);
      response.Chunked = scan.Body == testing::ScannedBody::kChunked;
      response.Body = testing::bodyOf(std::string_view(buffer).substr(0, end), scan);
      // With a 40-byte head, a 5-byte body and 60 bytes held, 45 go and 15 stay for the next call.
      buffer.erase(0, end);
      return response;
    }
    // An incomplete scan wants more than is held, so each pass reads at least once; a known length
    // is read in full before the next scan.
    while (buffer.size() < scan.Wanted) {
      if (fill(fd, buffer, deadline) <= 0) {
        response.Error = scan.HeadLength == 0 ? "head incomplete: " + std::to_string(buffer.size()) + " bytes"
                                              : "body incomplete: " + std::to_string(buffer.size()) + " bytes";
        return response;
      }
    }
  }
}

Drain readUntilClose(int fd, Deadline deadline) {
  Drain drain;
  for (;;) {
    if (!waitReadable(fd, deadline)) return drain;
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      drain.Bytes.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    // A retry after a signal waits against the same absolute deadline, so it gains no time.
    if (n < 0 && errno == EINTR) continue;
    drain.Ended = true;  // end of stream, or a reset
    return drain;
  }
}

}  // namespace tallycard::stress
