#pragma once
// Where an executing template writes its text, piece by piece.

#include <string>
#include <string_view>

namespace tallycard::tmpl {

class Output {
 public:
  virtual ~Output() = default;
  // The bytes are only valid during the call.
  virtual void write(std::string_view bytes) = 0;
};

// Collects everything in one string: for tests and tools, not for pages.
class StringOutput : public Output {
 public:
  void write(std::string_view bytes) override { text_.append(bytes); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace tallycard::tmpl
