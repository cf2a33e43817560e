#include "server/program_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "embed/trees.h"

namespace tallycard::server {
namespace {

std::string readImage(std::int64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  const ssize_t got = ::pread(programImageFd(), bytes.data(), size, static_cast<off_t>(offset));
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// Bytes sent with sendfile must be the bytes in memory: wherever a lookup
// places embedded data, the file holds exactly those bytes there.
TEST(ProgramImage, PlacesEmbeddedFilesWhereTheExecutableHoldsThem) {
  for (const std::string_view path :
       {"public/out.css", "public/fonts/static/HankenGrotesk-Bold.ttf", "public/some-text.txt"}) {
    SCOPED_TRACE(path);
    const std::string_view content = embed::publicContent().open(path).Handle->content();
    ASSERT_FALSE(content.empty());
    const std::optional<std::int64_t> offset = findInImage(content);
    ASSERT_TRUE(offset.has_value());
    EXPECT_EQ(readImage(*offset, content.size()), content);
    // A part of a file, as a range answer sends it.
    const std::string_view middle = content.substr(content.size() / 3, content.size() / 3);
    ASSERT_EQ(findInImage(middle), *offset + static_cast<std::int64_t>(content.size() / 3));
  }
}

TEST(ProgramImage, FindsNothingOutsideTheReadOnlyData) {
  const std::string heap(20000, 'x');
  char stack[64] = "on the stack";
  static char writable[64] = "in writable data";
  EXPECT_FALSE(findInImage(heap).has_value());
  EXPECT_FALSE(findInImage(std::string_view(stack, sizeof stack)).has_value());
  EXPECT_FALSE(findInImage(std::string_view(writable, sizeof writable)).has_value());
  // Read-only bytes that run past their segment's end are not placed.
  const std::string_view css = embed::publicContent().open("public/out.css").Handle->content();
  EXPECT_FALSE(findInImage(std::string_view(css.data(), std::size_t{1} << 40)).has_value());
}

}  // namespace
}  // namespace tallycard::server
