#pragma once
// Blocking loopback clients for the stress runs: connect, send, and read one
// response by its framing, each read under a deadline so that a server that
// hangs fails the run instead of stalling it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallycard::stress {

using Deadline = std::chrono::steady_clock::time_point;

Deadline after(std::chrono::milliseconds wait);

struct ConnectResult {
  int Fd = -1;          // -1 on failure
  std::string Error;    // why, when it failed
};

// Connects to 127.0.0.1:`port` from `source` (an address of 127.0.0.0/8);
// `receiveBuffer` > 0 shrinks the receive buffer first (slow readers).
ConnectResult connectTo(std::uint16_t port, const char* source = "127.0.0.1", int receiveBuffer = 0);

bool sendAll(int fd, std::string_view bytes);

// Closes with a reset: SO_LINGER with a zero time, then close.
void resetClose(int fd);

std::uint16_t localPort(int fd);

struct Response {
  bool Complete = false;  // a whole response arrived before the deadline
  int Status = 0;
  std::string Head;       // status line and headers, without the empty line
  std::string Body;       // after removing chunked framing when there was one
  bool Chunked = false;
  std::string Error;      // what was wrong when not complete
};

// Reads one response on `fd`, framed by testing::scanResponse(); `leftover`
// carries bytes read past it.
Response readResponse(int fd, std::string& leftover, Deadline deadline, bool head = false);

struct Drain {
  std::string Bytes;  // everything that arrived
  bool Ended = false; // end of stream or reset before the deadline
};

// Reads until the peer closes or resets, or the deadline passes.
Drain readUntilClose(int fd, Deadline deadline);

}  // namespace tallycard::stress
