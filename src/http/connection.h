#pragma once
// One client connection: reads requests, answers them strictly in order,
// and closes when the client leaves or an answer says so.

#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "http/request_stream.h"

namespace tallycard::http {

// Serves `socket` on its executor until the client closes or fails, a
// request cannot be read (its fixed answer goes out first), an answer
// closes the connection, or a handler aborts. `remoteAddress` is the
// client's "ip:port" as handlers and log lines see it. Never throws.
asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, std::string remoteAddress,
                                      const ConnectionSettings& settings);

}  // namespace tallycard::http
