#include "tmpl/output.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace tallycard::tmpl {
namespace {

// Offers a room of fixed size between guard bytes; what does not fit is
// recorded apart.
class RoomOutput : public Output {
 public:
  static constexpr std::size_t kRoom = 100;
  static constexpr char kGuard = '#';

  RoomOutput() {
    buffer_.fill(kGuard);
    offerRoom(buffer_.data() + 1, buffer_.data() + 1 + kRoom);
  }
  std::string_view written() const {
    return {buffer_.data() + 1, static_cast<std::size_t>(next() - buffer_.data() - 1)};
  }
  bool guardsHold() const { return buffer_.front() == kGuard && buffer_.back() == kGuard; }
  // Bytes of the room past what was written: untouched.
  bool restUntouched() const {
    for (const char* at = next(); at < buffer_.data() + 1 + kRoom; ++at) {
      if (*at != kGuard) return false;
    }
    return true;
  }
  const std::string& overflowed() const { return overflowed_; }

 private:
  void overflow(std::string_view bytes) override { overflowed_.append(bytes); }

  std::array<char, kRoom + 2> buffer_;
  std::string overflowed_;
};

// Pieces are copied by widths chosen from their size: every size writes
// its bytes exactly, in order, and not one byte outside them.
TEST(Output, CopiesEveryPieceSizeIntoTheRoomExactly) {
  std::string source;
  for (int i = 0; i < 80; ++i) source.push_back(static_cast<char>('a' + i % 26));
  for (std::size_t first = 0; first <= 10; ++first) {
    for (std::size_t size = 1; size + first <= 80 && size + first <= RoomOutput::kRoom; ++size) {
      SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(size));
      RoomOutput out;
      const std::string_view lead = std::string_view(source).substr(40, first);
      const std::string_view piece = std::string_view(source).substr(0, size);
      if (!lead.empty()) out.write(lead);
      out.write(piece);
      EXPECT_EQ(out.written(), std::string(lead) + std::string(piece));
      EXPECT_TRUE(out.restUntouched());
      EXPECT_TRUE(out.guardsHold());
      EXPECT_TRUE(out.overflowed().empty());
    }
  }
}

TEST(Output, APieceLargerThanTheRoomLeftGoesToOverflowWhole) {
  RoomOutput out;
  const std::string fill(RoomOutput::kRoom - 3, 'f');
  out.write(fill);
  out.write("four");
  EXPECT_EQ(out.written(), fill);
  EXPECT_EQ(out.overflowed(), "four");
  out.write("");  // an empty piece is the output's to interpret
  EXPECT_EQ(out.overflowed(), "four");
  EXPECT_TRUE(out.guardsHold());
}

}  // namespace
}  // namespace tallycard::tmpl
