#pragma once
// Where an executing template writes its text, piece by piece. A page is
// some dozens of small pieces: each is copied into the room the output
// offers with no call beyond the copy, and only a piece that does not fit
// goes to the output's own overflow().

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace tallycard::tmpl {

class Output {
 public:
  virtual ~Output() = default;

  // The bytes are only valid during the call. An empty piece goes to
  // overflow(): what it means is the output's to say.
  void write(std::string_view bytes) {
    if (bytes.size() - 1 < static_cast<std::size_t>(end_ - next_)) {
      copyInto(next_, bytes.data(), bytes.size());
      next_ += bytes.size();
      return;
    }
    overflow(bytes);
  }

 protected:
  // A piece that does not fit the room (all of them while there is none).
  virtual void overflow(std::string_view bytes) = 0;

  // The room pieces are copied to from now on: [next, end).
  void offerRoom(char* next, char* end) {
    next_ = next;
    end_ = end;
  }
  char* next() const { return next_; }

 private:
  // `size` bytes, at least one, to `to`. Most pieces are a value or the
  // markup between two actions, a few dozen bytes: two overlapping moves
  // of a fixed width copy them without the library call, and write no
  // byte outside [to, to + size).
  static void copyInto(char* to, const char* from, std::size_t size) {
    auto move = [&]<std::size_t kWidth>(std::integral_constant<std::size_t, kWidth>) {
      char head[kWidth];
      char tail[kWidth];
      std::memcpy(head, from, kWidth);
      std::memcpy(tail, from + size - kWidth, kWidth);
      std::memcpy(to, head, kWidth);
      std::memcpy(to + size - kWidth, tail, kWidth);
    };
    if (size >= 16) {
      if (size > 32) {
        std::memcpy(to, from, size);
        return;
      }
      move(std::integral_constant<std::size_t, 16>{});
    } else if (size >= 8) {
      move(std::integral_constant<std::size_t, 8>{});
    } else if (size >= 4) {
      move(std::integral_constant<std::size_t, 4>{});
    } else {
      // One to three bytes: the first, the middle and the last cover them.
      const char first = from[0], middle = from[size / 2], last = from[size - 1];
      to[0] = first;
      to[size / 2] = middle;
      to[size - 1] = last;
    }
  }

  char* next_ = nullptr;
  char* end_ = nullptr;
};

// Collects everything in one string: for tests and tools, not for pages.
class StringOutput : public Output {
 public:
  const std::string& text() const { return text_; }

 protected:
  void overflow(std::string_view bytes) override { text_.append(bytes); }

 private:
  std::string text_;
};

}  // namespace tallycard::tmpl
