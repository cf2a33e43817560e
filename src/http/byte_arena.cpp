#include "http/byte_arena.h"

#include <algorithm>
#include <utility>

namespace tallycard::http {

void ByteArena::grow(std::size_t length) {
  // Doubling: appends cost a constant amount each, however many.
  constexpr std::size_t kFirstCapacity = 4096;
  const std::size_t capacity = std::max({size_ + length, 2 * capacity_, kFirstCapacity});
  // Unset bytes: a fresh arena's room is written before it is read.
  std::unique_ptr<char[]> bytes(new char[capacity]);
  if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

void ByteArena::dropFront(std::size_t length) {
  std::memmove(bytes_.get(), bytes_.get() + length, size_ - length);
  size_ -= length;
}

void ByteArena::release() {
  bytes_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace tallycard::http
