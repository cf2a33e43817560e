#include "server/connection.h"

#include "server/program_image.h"

#include <limits.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

namespace tallycard::server {

namespace {

// Closing with bytes still unread makes the kernel reset the connection,
// which can destroy the answer on its way; so after the answer the server
// stops sending and drops what still comes, up to this much.
constexpr std::size_t kMaxLingerBytes = 4 * 1024 * 1024;

// Pieces of the program's own data from this size on go out with
// sendfile, smaller ones in the gathered write with their heads. Measured
// on this machine (bench/README.md): the 66 KB fonts 1.08 times as fast in
// the gathered write, the 132 KB variable font 1.55 times as fast with
// sendfile. A machine that measures otherwise changes this one figure. The
// embedded files this large begin on a page boundary, so whole pages are
// passed on.
constexpr std::size_t kSendFileFrom = 96 * 1024;

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// An idle keep-alive connection costs this object and its allocation's
// header, within the 256 bytes bench/README.md records, with room to spare.
// Whoever adds a member finds the room here first.
static_assert(sizeof(Connection) <= 200, "an idle connection outgrows 256 bytes");

}  // namespace

std::unique_ptr<OutputSlot> WorkerState::takeSlot() {
  std::unique_ptr<OutputSlot> slot = slots_.take();
  return slot ? std::move(slot) : std::make_unique<OutputSlot>();
}

void WorkerState::giveBack(std::unique_ptr<OutputSlot> slot) {
  slot->Output.clear();
  slot->Output.trim();
  slot->Next = 0;
  slot->Gather.clear();
  slot->FileOffsets.clear();
  if (slot->Gather.capacity() > 1024) {
    std::vector<iovec>().swap(slot->Gather);
    std::vector<std::int64_t>().swap(slot->FileOffsets);
  }
  slots_.give(std::move(slot));
}

Connection::Connection(net::Descriptor socket, std::string remoteAddress,
                       const http::ConnectionSettings& settings, WorkerState& worker)
    : socket_(std::move(socket)), stream_(settings, std::move(remoteAddress), worker.memos()) {}

Connection::Outcome Connection::handle(std::uint32_t events, WorkerState& worker) {
  noteEvents(events);
  if (lingering()) return dropInput(worker);
  Turn turn;
  if (writing() || stream_.ready()) {
    // Reading waits while an answer is on its way: the next answers would
    // be composed into the output being sent.
    if (writing() && !(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return Outcome::kOpen;
    if (const auto outcome = sendAnswers(worker, turn)) return *outcome;
    // Input may have come meanwhile, its edge long gone: read on.
  }
  return readAndAnswer(worker, turn);
}

void Connection::noteEvents(std::uint32_t events) {
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) peerClosing_ = true;
}

Connection::Outcome Connection::resumeTurn(WorkerState& worker) {
  queued_ = false;
  // The edges that came while it waited are gone, and the last turn ended
  // with the socket taking more either way: both are tried.
  return handle(EPOLLIN | EPOLLOUT, worker);
}

Connection::Outcome Connection::readAndAnswer(WorkerState& worker, Turn& turn) {
  char* scratch = worker.scratch();
  for (;;) {
    const ssize_t got = ::recv(socket_.get(), scratch, kScratchBytes, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (wouldBlock(errno)) return Outcome::kOpen;
      return Outcome::kDone;  // the client is gone: nobody to answer
    }
    // Gone mid-request, or between requests: nobody to answer.
    if (got == 0) return Outcome::kDone;
    turn.read(static_cast<std::size_t>(got));
    if (!slot_) slot_ = worker.takeSlot();
    stream_.feed({scratch, static_cast<std::size_t>(got)}, slot_->Output);
    turn.composed();
    if (const auto outcome = sendAnswers(worker, turn)) return *outcome;
    // A short read took all there was; bytes that come later raise a new
    // edge, so asking again would only hear "try again". Once the client
    // has shut its side, reading on finds the end at once.
    if (static_cast<std::size_t>(got) < kScratchBytes && !peerClosing_) return Outcome::kOpen;
    // More may wait in the socket, and its edge is gone: the next turn
    // reads on.
    if (turn.spent()) return Outcome::kYielded;
  }
}

std::optional<Connection::Outcome> Connection::sendAnswers(WorkerState& worker, Turn& turn) {
  for (;;) {
    if (slot_) {
      switch (sendQueued(worker)) {
        case Sent::kAll:
          break;
        case Sent::kBlocked:
          return Outcome::kOpen;
        case Sent::kFailed:
          return Outcome::kDone;
      }
    }
    // What waited for the output to drain comes next: a streamed body's
    // next batch, or requests kept back. Reading waits until it is done,
    // so input piles up in the client's socket, not here.
    if (!stream_.ready()) break;
    // The turn ends between batches: what was composed has left, and the
    // next batch is composed when the connection's turn comes again.
    if (turn.spent()) return Outcome::kYielded;
    if (!slot_) slot_ = worker.takeSlot();
    stream_.resume(slot_->Output);
    turn.composed();
  }
  if (stream_.closing()) return beginLinger(worker);
  return std::nullopt;
}

// Writes every queued answer with one gathered write where the socket
// takes it; what it does not take waits for the socket to drain. Large
// pieces of the program's own data go out with sendfile, the pieces
// before them corked so that they leave together.
Connection::Sent Connection::sendQueued(WorkerState& worker) {
  OutputSlot& slot = *slot_;
  if (slot.Next >= slot.Gather.size() && !slot.Output.empty()) {
    slot.Gather.clear();
    slot.FileOffsets.clear();
    slot.Next = 0;
    slot.Output.visit([&slot](std::string_view bytes) {
      std::int64_t fileOffset = -1;
      if (bytes.size() >= kSendFileFrom) {
        if (const auto offset = findInImage(bytes)) fileOffset = *offset;
      }
      slot.Gather.push_back(iovec{const_cast<char*>(bytes.data()), bytes.size()});
      slot.FileOffsets.push_back(fileOffset);
    });
  }
  while (slot.Next < slot.Gather.size()) {
    ssize_t sent = 0;
    if (slot.FileOffsets[slot.Next] >= 0) {
      off_t offset = static_cast<off_t>(slot.FileOffsets[slot.Next]);
      sent = ::sendfile(socket_.get(), programImageFd(), &offset, slot.Gather[slot.Next].iov_len);
      // The file ended before the bytes did: it no longer holds what was
      // loaded, and the answer cannot be completed.
      if (sent == 0) return Sent::kFailed;
    } else {
      std::size_t end = slot.Next;
      while (end < slot.Gather.size() && slot.FileOffsets[end] < 0 && end - slot.Next < IOV_MAX) {
        ++end;
      }
      msghdr message{};
      message.msg_iov = slot.Gather.data() + slot.Next;
      message.msg_iovlen = end - slot.Next;
      // A client that left must not take the process with it.
      const int flags = MSG_NOSIGNAL | (end < slot.Gather.size() ? MSG_MORE : 0);
      sent = ::sendmsg(socket_.get(), &message, flags);
    }
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (wouldBlock(errno)) return Sent::kBlocked;
      return Sent::kFailed;
    }
    std::size_t left = static_cast<std::size_t>(sent);
    while (slot.Next < slot.Gather.size() && left >= slot.Gather[slot.Next].iov_len) {
      left -= slot.Gather[slot.Next].iov_len;
      ++slot.Next;
    }
    if (left > 0) {
      iovec& partial = slot.Gather[slot.Next];
      partial.iov_base = static_cast<char*>(partial.iov_base) + left;
      partial.iov_len -= left;
      if (slot.FileOffsets[slot.Next] >= 0) slot.FileOffsets[slot.Next] += static_cast<std::int64_t>(left);
    }
  }
  slot.Gather.clear();
  slot.FileOffsets.clear();
  slot.Next = 0;
  slot.Output.clear();
  if (!stream_.holdsResponse()) worker.giveBack(std::move(slot_));
  return Sent::kAll;
}

Connection::Outcome Connection::beginLinger(WorkerState& worker) {
  if (slot_ && !stream_.holdsResponse()) worker.giveBack(std::move(slot_));
  ::shutdown(socket_.get(), SHUT_WR);
  dropped_ = 0;
  return dropInput(worker);
}

Connection::Outcome Connection::dropInput(WorkerState& worker) {
  while (dropped_ < kMaxLingerBytes) {
    const ssize_t got = ::recv(socket_.get(), worker.scratch(), kScratchBytes, 0);
    if (got > 0) {
      dropped_ += static_cast<std::uint32_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && wouldBlock(errno)) return Outcome::kLingering;
    break;  // the client closed, or the socket failed
  }
  return Outcome::kDone;
}

}  // namespace tallycard::server
