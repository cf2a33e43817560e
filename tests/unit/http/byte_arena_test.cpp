#include "http/byte_arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tallycard::http {
namespace {

TEST(ByteArenaTest, GrowingKeepsWhatWasComposed) {
  ByteArena arena;
  arena += "HTTP/1.1 200 OK\r\n";
  arena += ' ';
  // Room filled in place, past the first capacity: the bytes before move
  // with it.
  const std::string body(10000, 'b');
  std::memcpy(arena.extend(body.size()), body.data(), body.size());
  EXPECT_EQ(arena.view(), "HTTP/1.1 200 OK\r\n " + body);
  arena.truncate(5);
  arena += "/1.0";
  EXPECT_EQ(arena.view(), "HTTP//1.0");
  arena.dropFront(4);
  EXPECT_EQ(arena.view(), "//1.0");
  arena.clear();
  EXPECT_TRUE(arena.empty());
  EXPECT_GE(arena.capacity(), body.size());
  arena.release();
  EXPECT_EQ(arena.capacity(), 0u);
  arena += "again";
  EXPECT_EQ(arena.view(), "again");
}

}  // namespace
}  // namespace tallycard::http
