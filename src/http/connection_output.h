#pragma once
// What one connection has queued to send.

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/byte_arena.h"
#include "http/chunk_line.h"

namespace tallycard::http {

// The body bytes a handler may write before its status line and headers
// are composed; a handler that returns within it gets a Content-Length.
constexpr std::size_t kResponseBufferSize = 2048;

// The bytes of the responses on one connection, in order, waiting for one
// gathered write. Copies live in an arena; bytes that live as long as the
// process are queued by reference. The response buffer lives here too:
// its copies at the arena's end, so that sending it queues them where
// they lie.
class ConnectionOutput {
 public:
  struct Piece {
    const char* Static = nullptr;  // set for bytes queued by reference
    std::size_t Offset = 0;        // into the arena otherwise
    std::size_t Length = 0;
  };

  void queueCopy(std::string_view bytes);
  // Bytes that live as long as the process. A few of them after composed
  // ones, fewer than kCopyBelow, are copied on instead.
  void queueStatic(std::string_view bytes);
  static constexpr std::size_t kCopyBelow = 64;
  // queueStatic() for a few bytes spelled where it is called (a chunk's
  // line end, the last chunk): the same pieces, the copy in line.
  template <std::size_t N>
  void queueLiteral(const char (&bytes)[N]) {
    constexpr std::size_t kLength = N - 1;
    static_assert(kLength > 0 && kLength < kCopyBelow);
    if (followsArena()) {
      std::memcpy(arena_.extend(kLength), bytes, kLength);
      pieces_.back().Length += kLength;
    } else {
      queue(Piece{bytes, 0, kLength});
    }
  }
  // The arena, for composing text in place; queue what was appended with
  // queueArena(from), `from` being the size before.
  ByteArena& arena() { return arena_; }
  void queueArena(std::size_t from);

  bool empty() const { return pieces_.empty(); }
  std::size_t size() const;  // bytes queued
  // Memory the queued pieces hold: their copies and their records, not
  // the bytes they reference.
  std::size_t held() const { return arena_.size() + pieces_.size() * sizeof(Piece); }

  // Calls visit(std::string_view) for each queued piece in order. The views
  // stay valid until the output changes.
  template <typename Visit>
  void visit(Visit&& visit) const {
    for (const Piece& piece : pieces_) visit(view(piece));
  }
  std::string flatten() const;  // the queued bytes, for tests

  // Drops what was queued, once it is sent. A response buffer still being
  // filled keeps its bytes.
  void clear();
  // Gives back memory beyond what a typical batch needs.
  void trim();

 private:
  friend class Response;
  static constexpr std::size_t kNoStage = static_cast<std::size_t>(-1);
  // Room for the line of a chunk that is at most the response buffer.
  static constexpr std::size_t kChunkLineRoom = chunkLineLength(kResponseBufferSize);
  static_assert(kResponseBufferSize <= kShortChunkMost && kChunkLineRoom == kShortChunkRoom,
                "the room before the copies takes a short chunk's line as written");
  std::string_view view(const Piece& piece) const {
    return piece.Static ? std::string_view(piece.Static, piece.Length)
                        : std::string_view(arena_.data() + piece.Offset, piece.Length);
  }
  void queue(Piece piece);
  // The last piece queued ends where the arena does: bytes copied on join it.
  bool followsArena() const {
    if (pieces_.empty()) return false;
    const Piece& last = pieces_.back();
    return !last.Static && last.Offset + last.Length == arena_.size();
  }
  // A piece of the response buffer, once its header is out.
  void queueStaged(const Piece& piece);
  // The response buffer: pieces staged, not yet queued. Copies are appended
  // to the arena, after room for a chunk-size line when they open the
  // buffer; staging stops once anything else is composed there.
  // `headRoom`: room to keep before the copies that open the buffer, for
  // a head written there (queueAfterRoom).
  void stageCopy(std::string_view bytes, std::size_t headRoom) {
    // A copy after copies runs on at the arena's end: nothing else is
    // composed there while the buffer fills.
    if (stageFrom_ != kNoStage && !staged_.empty() && !staged_.back().Static) {
      arena_ += bytes;
      staged_.back().Length += bytes.size();
      return;
    }
    stageCopyAnew(bytes, headRoom);
  }
  // stageCopy() for any staged pieces: a copy that opens the buffer goes
  // after the room for its chunk's line, one after bytes by reference
  // begins a piece of its own.
  void stageCopyAnew(std::string_view bytes, std::size_t headRoom);
  void stageStatic(std::string_view bytes);
  // Room for `length` more copies, written in place, then staged with
  // stageRoom(used).
  std::span<char> openRoom(std::size_t length, std::size_t headRoom);
  void stageRoom(std::size_t used);
  // Where the staged copies begin, after room for a chunk-size line and
  // `headRoom` bytes for a head when they open the buffer.
  void beginCopies(std::size_t headRoom);
  // Queues `first`, the copies that open the buffer, as one piece with the
  // `written` bytes already in the room just before them and `head`
  // written before those; false, with nothing queued, where `first` is not
  // those copies or the room is short.
  bool queueAfterRoom(Piece first, std::string_view head, std::size_t written);
  // Forgets the staged pieces; `dropCopies` also gives their bytes back.
  void endStage(bool dropCopies);

  ByteArena arena_;
  std::vector<Piece> pieces_;
  std::vector<Piece> staged_;
  std::size_t stageFrom_ = kNoStage;  // where the staged copies begin in the arena
  std::size_t copiesFrom_ = 0;        // where they begin after the room before them
  std::size_t roomFrom_ = 0;          // where the room being written begins
};

}  // namespace tallycard::http
