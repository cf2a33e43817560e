#include "http/connection_output.h"

#include <algorithm>
#include <cstring>

namespace tallycard::http {

void ConnectionOutput::queue(Piece piece) {
  if (piece.Length == 0) return;
  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    // Neighbours in memory go out as one piece: fewer buffers to gather.
    const bool bothArena = !last.Static && !piece.Static && last.Offset + last.Length == piece.Offset;
    const bool bothStatic = last.Static && piece.Static && last.Static + last.Length == piece.Static;
    if (bothArena || bothStatic) {
      last.Length += piece.Length;
      return;
    }
  }
  pieces_.push_back(piece);
}

void ConnectionOutput::queueCopy(std::string_view bytes) {
  const std::size_t from = arena_.size();
  arena_ += bytes;
  queueArena(from);
}

void ConnectionOutput::queueStatic(std::string_view bytes) {
  // A few bytes after composed ones (a chunk's line end, the last chunk, a
  // short body) are copied on instead: one buffer fewer to gather, and a
  // response of small pieces leaves in one.
  if (bytes.size() < kCopyBelow && followsArena()) {
    queueCopy(bytes);
    return;
  }
  queue(Piece{bytes.data(), 0, bytes.size()});
}

void ConnectionOutput::queueStaged(const Piece& piece) {
  if (piece.Static) {
    queueStatic({piece.Static, piece.Length});
  } else {
    queue(piece);
  }
}

void ConnectionOutput::queueArena(std::size_t from) {
  queue(Piece{nullptr, from, arena_.size() - from});
}

std::size_t ConnectionOutput::size() const {
  std::size_t total = 0;
  for (const Piece& piece : pieces_) total += piece.Length;
  return total;
}

std::string ConnectionOutput::flatten() const {
  std::string out;
  visit([&out](std::string_view bytes) { out += bytes; });
  return out;
}

void ConnectionOutput::clear() {
  pieces_.clear();
  if (stageFrom_ == kNoStage) {
    arena_.clear();
    return;
  }
  // A response waiting for its request's body or its source's next batch
  // keeps its buffer: the copies move to the front.
  arena_.dropFront(stageFrom_);
  copiesFrom_ -= stageFrom_;
  for (Piece& piece : staged_) {
    if (!piece.Static) piece.Offset -= stageFrom_;
  }
  stageFrom_ = 0;
}

void ConnectionOutput::beginCopies(std::size_t headRoom) {
  if (stageFrom_ != kNoStage) return;
  stageFrom_ = arena_.size();
  // Room for the chunk-size line, and the head, so that a chunk goes out
  // as one piece.
  if (staged_.empty()) arena_.extend(headRoom + kChunkLineRoom);
  copiesFrom_ = arena_.size();
}

bool ConnectionOutput::queueAfterRoom(Piece first, std::string_view head, std::size_t written) {
  const std::size_t before = head.size() + written;
  if (first.Static || stageFrom_ == kNoStage || first.Offset != copiesFrom_ ||
      before > copiesFrom_ - stageFrom_) {
    return false;
  }
  first.Offset -= before;
  first.Length += before;
  std::memcpy(arena_.data() + first.Offset, head.data(), head.size());
  queue(first);
  return true;
}

void ConnectionOutput::stageCopyAnew(std::string_view bytes, std::size_t headRoom) {
  beginCopies(headRoom);
  // Nothing else is composed in the arena while the buffer fills, so a
  // copy staged last ends where the arena does.
  if (!staged_.empty() && !staged_.back().Static) {
    staged_.back().Length += bytes.size();
  } else {
    staged_.push_back({nullptr, arena_.size(), bytes.size()});
  }
  arena_ += bytes;
}

std::span<char> ConnectionOutput::openRoom(std::size_t length, std::size_t headRoom) {
  beginCopies(headRoom);
  roomFrom_ = arena_.size();
  return {arena_.extend(length), length};
}

void ConnectionOutput::stageRoom(std::size_t used) {
  arena_.truncate(roomFrom_ + used);
  if (used == 0) {
    // With no copies yet, the room opened the stage: it begins with the
    // next copy instead, wherever that lies.
    if (std::none_of(staged_.begin(), staged_.end(), [](const Piece& piece) { return !piece.Static; })) {
      arena_.truncate(stageFrom_);
      stageFrom_ = kNoStage;
    }
    return;
  }
  if (!staged_.empty() && !staged_.back().Static) {
    staged_.back().Length += used;
  } else {
    staged_.push_back({nullptr, roomFrom_, used});
  }
}

void ConnectionOutput::stageStatic(std::string_view bytes) {
  staged_.push_back({bytes.data(), 0, bytes.size()});
}

void ConnectionOutput::endStage(bool dropCopies) {
  if (dropCopies && stageFrom_ != kNoStage) arena_.truncate(stageFrom_);
  staged_.clear();
  stageFrom_ = kNoStage;
}

void ConnectionOutput::trim() {
  // A large response once must not pin its memory for the thread's lifetime.
  constexpr std::size_t kKeepBytes = 64 * 1024;
  if (arena_.capacity() > kKeepBytes && arena_.empty()) arena_.release();
  if (pieces_.capacity() > 1024 && pieces_.empty()) std::vector<Piece>().swap(pieces_);
  if (staged_.capacity() > 1024 && staged_.empty()) std::vector<Piece>().swap(staged_);
}

}  // namespace tallycard::http
