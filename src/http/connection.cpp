#include "http/connection.h"

#include "http/date.h"
#include "http/request_stream.h"
#include "http/response.h"

#include <chrono>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace tallycard::http {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);  // I/O never throws

constexpr std::size_t kScratchBytes = 64 * 1024;
// Closing with bytes still unread makes the kernel reset the connection,
// which can destroy the answer on its way; so after the answer the server
// stops sending, drops what still comes for a while, then closes.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kMaxLingerBytes = 4 * 1024 * 1024;

// An output and its gather list, lent to one connection while it has
// answers to send, so that idle connections hold no output memory.
struct OutputSlot {
  ResponseOutput Output;
  std::vector<asio::const_buffer> Gather;
};

// What a worker thread's connections share. Only that thread touches it,
// and no connection keeps the scratch space across a suspension.
struct ThreadState {
  std::unique_ptr<char[]> Scratch = std::make_unique<char[]>(kScratchBytes);
  DateCache Dates;
  std::vector<std::unique_ptr<OutputSlot>> Spare;
};

ThreadState& threadState() {
  thread_local ThreadState state;
  return state;
}

std::unique_ptr<OutputSlot> takeSlot() {
  auto& spare = threadState().Spare;
  if (spare.empty()) return std::make_unique<OutputSlot>();
  std::unique_ptr<OutputSlot> slot = std::move(spare.back());
  spare.pop_back();
  return slot;
}

void giveBack(std::unique_ptr<OutputSlot> slot) {
  constexpr std::size_t kMaxSpare = 64;
  auto& spare = threadState().Spare;
  if (spare.size() >= kMaxSpare) return;
  slot->Output.clear();
  slot->Output.trim();
  if (slot->Gather.capacity() > 1024) std::vector<asio::const_buffer>().swap(slot->Gather);
  spare.push_back(std::move(slot));
}

class Connection {
 public:
  Connection(tcp::socket socket, std::string remoteAddress, const ConnectionSettings& settings)
      : socket_(std::move(socket)),
        stream_(settings, std::move(remoteAddress), threadState().Dates) {}

  asio::awaitable<void> run();

 private:
  asio::awaitable<bool> sendQueued();
  asio::awaitable<void> lingeringClose();

  tcp::socket socket_;
  std::unique_ptr<OutputSlot> slot_;  // declared before stream_: it outlives the answer there
  RequestStream stream_;
};

asio::awaitable<void> Connection::run() {
  std::error_code ignored;
  socket_.non_blocking(true, ignored);
  while (!stream_.closing()) {
    // Idle connections hold no buffer: wait until readable, then read into
    // this thread's scratch space.
    auto [waitError] = co_await socket_.async_wait(tcp::socket::wait_read, kAsTuple);
    if (waitError) co_return;
    char* scratch = threadState().Scratch.get();
    std::error_code readError;
    const std::size_t got = socket_.read_some(asio::buffer(scratch, kScratchBytes), readError);
    if (readError == asio::error::would_block || readError == asio::error::try_again) continue;
    // Gone mid-request, or between requests: nobody to answer.
    if (readError || got == 0) co_return;
    if (!slot_) slot_ = takeSlot();
    stream_.feed({scratch, got}, slot_->Output);
    if (!co_await sendQueued()) co_return;
  }
  co_await lingeringClose();
}

// Writes every queued answer with one gathered write. False when the
// client can no longer be written to: the connection ends silently.
asio::awaitable<bool> Connection::sendQueued() {
  if (!slot_->Output.empty()) {
    auto& gather = slot_->Gather;
    gather.clear();
    slot_->Output.visit(
        [&gather](std::string_view bytes) { gather.emplace_back(bytes.data(), bytes.size()); });
    auto [error, written] = co_await asio::async_write(socket_, gather, kAsTuple);
    gather.clear();
    slot_->Output.clear();
    if (error) co_return false;
  }
  if (!stream_.holdsAnswer()) giveBack(std::move(slot_));
  co_return true;
}

asio::awaitable<void> Connection::lingeringClose() {
  std::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer deadline(socket_.get_executor());
  deadline.expires_after(kLingerTime);
  std::size_t dropped = 0;
  while (dropped < kMaxLingerBytes) {
    std::error_code readError;
    const std::size_t got =
        socket_.read_some(asio::buffer(threadState().Scratch.get(), kScratchBytes), readError);
    if (!readError) {
      if (got == 0) break;
      dropped += got;
      continue;
    }
    if (readError != asio::error::would_block && readError != asio::error::try_again) break;
    auto outcome = co_await (socket_.async_wait(tcp::socket::wait_read, kAsTuple) ||
                             deadline.async_wait(kAsTuple));
    if (outcome.index() == 1) break;  // the client took too long
    if (std::get<0>(std::get<0>(outcome))) break;
  }
  socket_.close(ignored);
}

}  // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, std::string remoteAddress,
                                      const ConnectionSettings& settings) {
  Connection connection(std::move(socket), std::move(remoteAddress), settings);
  co_await connection.run();
}

}  // namespace tallycard::http
