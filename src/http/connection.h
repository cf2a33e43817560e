#pragma once
// One client connection: reads requests, answers them strictly in order,
// and closes when the client leaves or an answer says so.

#include <ctime>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "http/date.h"
#include "http/handler.h"

namespace tallycard::log {
class Logger;
}

namespace tallycard::http {

// What every connection of a server shares. Read only while serving.
struct ConnectionSettings {
  Handler Serve;               // every request but "OPTIONS *"
  Clock Now = nullptr;         // the system clock when null
  log::Logger* Log = nullptr;  // the process logger when null
};

// Serves `socket` on its executor until the client closes or fails, a
// request cannot be read (its fixed answer goes out first), an answer
// closes the connection, or a handler aborts. `remoteAddress` is the
// client's "ip:port" as handlers and log lines see it. Never throws.
asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, std::string remoteAddress,
                                      const ConnectionSettings& settings);

}  // namespace tallycard::http
