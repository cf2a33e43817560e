#pragma once
// Bytes composed for the wire, appended at the end. Growing leaves the new
// bytes unset, for a writer that fills them in place: room for a body is
// not cleared first only to be overwritten.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace tallycard::http {

class ByteArena {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  std::string_view view() const { return {bytes_.get(), size_}; }

  ByteArena& operator+=(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
    return *this;
  }
  ByteArena& operator+=(char byte) {
    *extend(1) = byte;
    return *this;
  }
  // `length` more bytes, unset: where they begin. Earlier bytes may move.
  char* extend(std::size_t length) {
    if (length > capacity_ - size_) grow(length);
    char* at = bytes_.get() + size_;
    size_ += length;
    return at;
  }
  // Keeps the first `length` bytes (no more than there are).
  void truncate(std::size_t length) { size_ = length; }
  // Drops the first `length` bytes; the rest move to the front.
  void dropFront(std::size_t length);
  void clear() { size_ = 0; }
  // Gives the memory back.
  void release();

 private:
  void grow(std::size_t length);

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tallycard::http
