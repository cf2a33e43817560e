#pragma once
// One client connection on a worker's event loop: reads what the client
// sends whenever it is readable, answers strictly in order with one
// gathered write, and closes when the client leaves or an answer says so.
// Each event or turn does a bounded amount of work (a `Turn`), so that one
// client that keeps both directions busy never holds the others on its
// worker.

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/request_stream.h"
#include "http/response.h"
#include "net/descriptor.h"
#include "reuse/spares.h"

namespace tallycard::server {

// Bytes taken from a socket per read: one pipelined batch of small
// requests, or a good part of an upload being skipped.
constexpr std::size_t kScratchBytes = 64 * 1024;

// What one connection may do before the others on its worker get a turn:
// one full read, and one batch composed (at most kMaxBatchRequests
// responses, kMaxHeldOutput of held output, or one batch of a streamed
// body), which is sent before the turn ends. A client that sends small
// pipelined batches and reads its responses has nothing left by then; a
// flood of requests or of many-part responses yields after a fraction of
// a millisecond. bench/README.md has the measurement behind the figures.
constexpr std::size_t kTurnReadBytes = kScratchBytes;
constexpr int kTurnBatches = 1;

// The work one turn has done so far.
class Turn {
 public:
  void read(std::size_t bytes) { read_ += bytes; }
  void composed() { ++batches_; }
  // The budget is spent: what is composed is still sent, nothing new is
  // read or composed in this turn.
  bool spent() const { return read_ >= kTurnReadBytes || batches_ >= kTurnBatches; }

 private:
  std::size_t read_ = 0;
  int batches_ = 0;
};

// An output and its gather list, lent to a connection while it has answers
// to compose or send, so that idle connections hold no output memory.
struct OutputSlot {
  http::ConnectionOutput Output;
  std::vector<iovec> Gather;  // what is left to write, from Next on
  // Parallel to Gather: where a piece lies in the executable when it goes
  // out with sendfile, else -1.
  std::vector<std::int64_t> FileOffsets;
  std::size_t Next = 0;
};

// What the connections of one worker thread share. Only that thread
// touches it, and no connection keeps the scratch space between events.
class WorkerState {
 public:
  char* scratch() { return scratch_.get(); }
  http::WorkerMemos& memos() { return memos_; }
  // A slot, emptied, from those this worker's connections gave back, or a
  // new one.
  std::unique_ptr<OutputSlot> takeSlot();
  // Empties `slot` and keeps it for the next takeSlot().
  void giveBack(std::unique_ptr<OutputSlot> slot);

 private:
  std::unique_ptr<char[]> scratch_ = std::make_unique<char[]>(kScratchBytes);
  http::WorkerMemos memos_;
  // Output slots are taken while a connection has answers to send, so a
  // worker with many busy connections keeps a few dozen.
  reuse::Spares<std::unique_ptr<OutputSlot>, 64> slots_;
};

class Connection {
 public:
  // What the event loop does with the connection after an event.
  enum class Outcome {
    kOpen,       // waits for its next event
    kYielded,    // its turn is spent with work left: it goes to the back of the ready list
    kLingering,  // answered its last request; drops input until the client leaves or time runs out
    kDone,       // close it
  };

  // Takes over `socket`, connected and non-blocking, and closes it when
  // destroyed; `remoteAddress` is the client's "ip:port" as handlers and
  // log lines see it.
  Connection(net::Descriptor socket, std::string remoteAddress,
             const http::ConnectionSettings& settings, WorkerState& worker);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return socket_.get(); }
  const std::string& remoteAddress() const { return stream_.remoteAddress(); }
  // Handles readiness `events` (epoll flags) of the socket: one turn.
  Outcome handle(std::uint32_t events, WorkerState& worker);

  // Waiting on the loop's ready list after an outcome of kYielded. Events
  // that come meanwhile are only noted: the turn they would start comes
  // when the list reaches the connection, and resumeTurn() takes it.
  bool queued() const { return queued_; }
  void enqueue() { queued_ = true; }
  void noteEvents(std::uint32_t events);
  Outcome resumeTurn(WorkerState& worker);

  // Lingering (after kLingering): when the loop gives up on the client, in
  // the loop's milliseconds; 0 while the connection is open.
  bool lingering() const { return lingerDeadline_ != 0; }
  std::int64_t lingerDeadline() const { return lingerDeadline_; }
  void setLingerDeadline(std::int64_t deadline) { lingerDeadline_ = deadline; }

  // The loop's list of connections, kept in the connections themselves so
  // that an idle one costs no separate node.
  Connection* Prev = nullptr;
  Connection* Next = nullptr;

 private:
  enum class Sent { kAll, kBlocked, kFailed };

  Outcome readAndAnswer(WorkerState& worker, Turn& turn);
  Sent sendQueued(WorkerState& worker);
  // Sends what is queued; the outcome when that ends the turn (the socket
  // is full, the client is gone, the last answer was sent, or the budget is
  // spent with more to compose), else nothing and reading goes on.
  std::optional<Outcome> sendAnswers(WorkerState& worker, Turn& turn);
  Outcome beginLinger(WorkerState& worker);
  Outcome dropInput(WorkerState& worker);
  bool writing() const { return slot_ && slot_->Next < slot_->Gather.size(); }

  net::Descriptor socket_;
  bool queued_ = false;
  bool peerClosing_ = false;   // the client has shut its side, or the socket failed
  std::uint32_t dropped_ = 0;  // bytes dropped while lingering
  std::int64_t lingerDeadline_ = 0;
  std::unique_ptr<OutputSlot> slot_;  // declared before stream_: it outlives the answer there
  http::RequestStream stream_;
};

}  // namespace tallycard::server
