#pragma once
// Where an executing template writes its text, piece by piece. A page is
// some dozens of small pieces: each is copied into the room the output
// offers with no call beyond the copy, and only a piece that does not fit
// goes to the output's own overflow().

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tallycard::tmpl {

class Output {
 public:
  virtual ~Output() = default;

  // The bytes are only valid during the call. An empty piece goes to
  // overflow(): what it means is the output's to say.
  void write(std::string_view bytes) {
    if (bytes.size() - 1 < static_cast<std::size_t>(end_ - next_)) {
      std::memcpy(next_, bytes.data(), bytes.size());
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
