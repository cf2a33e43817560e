#include "http/chunk_line.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tallycard::http {
namespace {

// The line written in place before its chunk is the one composed ahead,
// for every length it takes, and it stays within its room.
TEST(ChunkLine, WrittenBeforeItsChunkAsComposedAhead) {
  const auto before = [](std::size_t length) {
    static char room[1 + kShortChunkRoom];
    room[0] = '#';
    char* const end = room + sizeof room;
    const std::size_t size = writeShortChunkLineBefore(end, length);
    EXPECT_EQ(room[0], '#') << length;
    return std::string_view(end - size, size);
  };
  for (std::size_t length = 0; length <= kShortChunkMost; ++length) {
    char line[kMaxChunkLine];
    ASSERT_EQ(before(length), std::string_view(line, writeChunkLine(line, length))) << length;
    ASSERT_EQ(before(length).size(), chunkLineLength(length)) << length;
  }
  EXPECT_EQ(before(0), "0\r\n");
  EXPECT_EQ(before(0xF0), "f0\r\n");
  EXPECT_EQ(before(0x800), "800\r\n");
  EXPECT_EQ(before(0xFFF), "fff\r\n");
}

}  // namespace
}  // namespace tallycard::http
