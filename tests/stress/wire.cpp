/*
 * Opens loopback TCP connections, sends raw bytes and parses HTTP/1.1 responses, with absolute
 * deadlines bounding the waits for incoming data. A caller connects, sends a request, then reads
 * either one framed response or everything up to the close. Bytes received past the end of one
 * response stay in the caller's leftover string, so the same string must accompany the same
 * connection from one read to the next. Failures come back in the results as text or flags.
 */
#include "wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace tallycard::stress {

namespace {

// Waits until `fd` is readable; false at the deadline.
bool waitReadable(int fd, Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Under one millisecond left truncates to 0 and counts as expired. Stopping here also keeps a
  // negative timeout from reaching poll, which would wait forever.
  if (left.count() <= 0) return false;
  pollfd entry{fd, POLLIN, 0};
  // A hangup or socket error also makes poll return 1, so the recv that follows is what tells data
  // from a close.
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

// On success the caller owns the descriptor; on failure it is -1 and the socket is already closed.
ConnectResult connectTo(std::uint16_t port, const char* source, int receiveBuffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, std::string("socket: ") + std::strerror(errno)};
  // Set before connect because the TCP window scale is settled during the handshake.
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  // Binding to another source leaves the port 0, so the kernel picks a free one.
  if (std::strcmp(source, "127.0.0.1") != 0 &&
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    // The message is built before close, which may overwrite errno.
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

// A false result may follow a partial send, so the peer can already hold a prefix of the bytes.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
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
  // Lingering on with a zero timeout makes close drop unsent data and send RST rather than FIN.
  linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(fd);
}

std::uint16_t localPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

std::string headerValue(std::string_view head, std::string_view name) {
  // Starting at the first CRLF skips the status line.
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    std::size_t start = at + 2;
    std::size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
    // The length test keeps the index in range, and the colon test stops a longer header name from
    // matching on its prefix.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      return std::string(value);
    }
    at = end;
  }
  return "";
}

Response readResponse(int fd, std::string& leftover, Deadline deadline, bool head) {
  Response response;
  std::string& buffer = leftover;
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (fill(fd, buffer, deadline) <= 0) {
      response.Error = "head incomplete: " + std::to_string(buffer.size()) + " bytes";
      return response;
    }
  }
  response.Head = buffer.substr(0, end);
  buffer.erase(0, end + 4);
  // Nine characters of version and space plus three status digits make 12, so offset 9 below is
  // always inside the head.
  if (response.Head.size() < 12 || response.Head.compare(0, 9, "HTTP/1.1 ") != 0) {
    response.Error = "bad status line: " + response.Head.substr(0, 40);
    return response;
  }
  response.Status = std::atoi(response.Head.c_str() + 9);
  // These responses carry no body even if they state a length, so waiting for one would stall
  // until the deadline.
  if (head || response.Status == 304 || response.Status == 204) {
    response.Complete = true;
    return response;
  }
  const std::string length = headerValue(response.Head, "Content-Length");
  if (!length.empty()) {
    const std::size_t want = std::stoul(length);
    while (buffer.size() < want) {
      if (fill(fd, buffer, deadline) <= 0) {
        response.Error = "body short: " + std::to_string(buffer.size()) + " of " + length;
        return response;
      }
    }
    response.Body = buffer.substr(0, want);
    buffer.erase(0, want);
    response.Complete = true;
    return response;
  }
  if (headerValue(response.Head, "Transfer-Encoding") == "chunked") {
    response.Chunked = true;
    for (;;) {
      std::size_t line;
      while ((line = buffer.find("\r\n")) == std::string::npos) {
        if (fill(fd, buffer, deadline) <= 0) {
          response.Error = "chunk size line incomplete";
          return response;
        }
      }
      const std::size_t size = std::stoul(buffer.substr(0, line), nullptr, 16);
      // For "5\r\nhello\r\n", line is 1 and the chunk needs 1+2+5+2 = 10 bytes. The closing
      // "0\r\n\r\n" needs 5, so its blank line is consumed too.
      while (buffer.size() < line + 2 + size + 2) {
        if (fill(fd, buffer, deadline) <= 0) {
          response.Error = "chunk incomplete";
          return response;
        }
      }
      if (buffer.compare(line + 2 + size, 2, "\r\n") != 0) {
        response.Error = "chunk not ended by CRLF";
        return response;
      }
      response.Body.append(buffer, line + 2, size);
      buffer.erase(0, line + 2 + size + 2);
      if (size == 0) break;  // no trailers from this server
    }
    response.Complete = true;
    return response;
  }
  // Neither: the body runs to the close.
  while (fill(fd, buffer, deadline) > 0) {
  }
  response.Body = buffer;
  buffer.clear();
  response.Complete = true;
  return response;
}

Drain readUntilClose(int fd, Deadline deadline) {
  Drain drain;
  for (;;) {
    // At the deadline Ended is not set here, and the bytes gathered so far are still returned.
    if (!waitReadable(fd, deadline)) return drain;
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      drain.Bytes.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    drain.Ended = true;  // end of stream, or a reset
    return drain;
  }
}

}  // namespace tallycard::stress
