#include "text/byte_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "guard_page.h"

namespace tallycard::text {
namespace {

// Each scan of a set, so that one table of cases runs over every set the
// build has: the scalar one always, SSE2 where it is there, and the set
// the build uses (the scalar one in the scalar build).
struct ScanSet {
  const char* Name;
  unsigned (*OutsideRanges)(const char*, const ByteRanges&);
  bool (*AnyAtMost)(const char*, unsigned char);
  std::size_t (*FindAnyOf4)(std::string_view, std::size_t, char, char, char, char);
};

const ScanSet kSets[] = {
    {"scalar", scalar::outsideRanges, scalar::anyAtMost, scalar::findAnyOf4},
#if defined(__SSE2__)
    {"sse2", sse2::outsideRanges, sse2::anyAtMost, sse2::findAnyOf4},
#endif
    {"the build's", scans::outsideRanges, scans::anyAtMost, scans::findAnyOf4},
};

std::size_t naiveFind(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '}' || text[i] == '"' || text[i] == '`' || text[i] == '-') return i;
  }
  return text.size();
}

// Every length across the sixteen-byte looks and their tails, every start,
// a wanted byte (or none) at every place; the text ends at a guard page,
// so a look past its end faults.
TEST(ByteScan, FindAnyOf4MatchesAByteLoopAtEveryPlace) {
  const std::string wanted = "}\"`-";
  for (const ScanSet& set : kSets) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t hit = 0; hit <= length; ++hit) {
        std::string buffer(length, 'a');
        if (hit < length) buffer[hit] = wanted[hit % wanted.size()];
        const testing::GuardedBytes guarded(buffer);
        const std::string_view text = guarded.view();
        for (std::size_t from = 0; from <= length + 1; ++from) {
          SCOPED_TRACE(::testing::Message() << set.Name << " length " << length << " hit " << hit
                                            << " from " << from);
          EXPECT_EQ(set.FindAnyOf4(text, from, '}', '"', '`', '-'), naiveFind(text, from));
        }
      }
    }
  }
}

// Every byte value at every place of a look, against the ranges of a host
// and of a path, and bytes of 128 and above, which lie in no range.
TEST(ByteScan, OutsideRangesFlagsEachByteOutsideAsAByteLoopDoes) {
  constexpr ByteRanges kRanges[] = {
      {{'-', '.'}, {'0', ':'}, {'a', 'z'}},
      {{'&', ';'}, {'@', '['}, {'a', 'z'}},
  };
  for (const ScanSet& set : kSets) {
    for (const ByteRanges& ranges : kRanges) {
      for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const bool outside = !((byte >= ranges[0].Low && byte <= ranges[0].High) ||
                               (byte >= ranges[1].Low && byte <= ranges[1].High) ||
                               (byte >= ranges[2].Low && byte <= ranges[2].High));
        for (unsigned place = 0; place < 16; ++place) {
          std::string look(16, 'a');
          look[place] = byte;
          const testing::GuardedBytes guarded(look);
          SCOPED_TRACE(::testing::Message() << set.Name << " byte " << value << " at " << place);
          EXPECT_EQ(set.OutsideRanges(guarded.view().data(), ranges), outside ? 1u << place : 0u);
        }
      }
    }
  }
}

TEST(ByteScan, AnyAtMostFindsOneLowByteAnywhere) {
  for (const ScanSet& set : kSets) {
    for (int value = 0; value < 256; ++value) {
      for (unsigned place = 0; place < 16; ++place) {
        std::string look(16, '\x7f');
        look[place] = static_cast<char>(value);
        const testing::GuardedBytes guarded(look);
        SCOPED_TRACE(::testing::Message() << set.Name << " byte " << value << " at " << place);
        EXPECT_EQ(set.AnyAtMost(guarded.view().data(), 0x1f), value <= 0x1f);
        EXPECT_EQ(set.AnyAtMost(guarded.view().data(), 0xff), true);
      }
    }
  }
}

// Eight bytes a word, then byte by byte: every length, a low byte or DEL
// at every place, the text ending at a guard page.
TEST(ByteScan, FindBelowOrDeleteStopsAtTheFirstLowByteOrDelete) {
  for (const char stop : {'\0', '\t', ' ', '\x7f'}) {
    for (std::size_t length = 0; length <= 20; ++length) {
      for (std::size_t hit = 0; hit <= length; ++hit) {
        std::string buffer(length, 'x');
        if (hit < length) buffer[hit] = stop;
        // Bytes above the first low one must not move the answer.
        if (hit + 1 < length) buffer[hit + 1] = '\x01';
        const testing::GuardedBytes guarded(buffer);
        const char* const begin = guarded.view().data();
        SCOPED_TRACE(::testing::Message() << "stop " << int(stop) << " length " << length << " hit " << hit);
        EXPECT_EQ(findBelowOrDelete(begin, begin + length, 0x21) - begin,
                  static_cast<std::ptrdiff_t>(hit));
      }
    }
  }
  // A blank is no stop below it.
  const testing::GuardedBytes blanks("a b c d e f g h i");
  const char* const begin = blanks.view().data();
  EXPECT_EQ(findBelowOrDelete(begin, begin + blanks.view().size(), 0x20) - begin, 17);
}

}  // namespace
}  // namespace tallycard::text
