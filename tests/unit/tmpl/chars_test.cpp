#include "tmpl/chars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace tallycard::tmpl {
namespace {

// A copy on the heap of exactly its length: the sanitizer build faults on
// a read past it, where a string's spare capacity would hide one.
class ExactBytes {
 public:
  explicit ExactBytes(std::string_view bytes)
      : data_(new char[bytes.size()]), size_(bytes.size()) {
    if (size_ > 0) std::memcpy(data_.get(), bytes.data(), size_);
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

// The search reads sixteen bytes at a time and the last sixteen once more
// for the rest: every length, start and place of the byte must give what a
// plain search gives, including the copies before `from` that must not count,
// and so must the search for texts of sixteen bytes or more.
// The bytes end where their allocation does, so a look past them faults in
// the sanitizer build.
TEST(FindByte, AgreesWithAPlainSearchForEveryLengthStartAndPlace) {
  for (std::size_t length = 0; length <= 50; ++length) {
    for (std::size_t place = 0; place <= length; ++place) {  // `length`: absent
      std::string bytes(length, 'a');
      if (place < length) bytes[place] = '<';
      if (place >= 3) bytes[place - 3] = '<';  // an earlier one, before some starts
      const ExactBytes exact(bytes);
      const std::string_view text = exact.view();
      for (std::size_t from = 0; from <= length; ++from) {
        SCOPED_TRACE("length " + std::to_string(length) + ", byte at " + std::to_string(place) +
                     ", from " + std::to_string(from));
        const std::size_t want = std::min(text.find('<', from), text.size());
        ASSERT_EQ(findByte(text, from, '<'), want);
        ASSERT_EQ(scalar::findByte(text, from, '<'), want);
        if (length >= 16) {
          ASSERT_EQ(findByteInLong(text, from, '<'), want);
        }
      }
    }
  }
}

// The marks of every byte value, at every place of a look, and of a look
// that the text's end cuts short: none past the end.
TEST(TagMarks, MarkBlanksControlBytesSlashLessThanToQuestionMarkAndHighBytes) {
  auto marked = [](unsigned char byte) {
    return byte <= ' ' || byte >= 0x80 || byte == '/' || byte == '<' || byte == '=' ||
           byte == '>' || byte == '?';
  };
  for (unsigned value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    for (std::size_t place = 0; place < 16; ++place) {
      std::string bytes(20, 'a');
      bytes[place] = static_cast<char>(byte);
      bytes[19] = '>';  // past the look: never marked
      SCOPED_TRACE("byte " + std::to_string(value) + " at " + std::to_string(place));
      const unsigned want = marked(byte) ? 1u << place : 0;
      ASSERT_EQ(tagMarks(bytes, 0), want);
      ASSERT_EQ(scalar::tagMarks(bytes, 0), want);
    }
  }
  for (std::size_t length = 0; length <= 18; ++length) {
    const ExactBytes exact(std::string(length, ' '));
    for (std::size_t at = 0; at <= length; ++at) {
      SCOPED_TRACE("length " + std::to_string(length) + ", from " + std::to_string(at));
      const std::size_t left = length - at;
      const unsigned want = left >= 16 ? 0xffffu : (1u << left) - 1;  // the blanks alone
      ASSERT_EQ(tagMarks(exact.view(), at), want);
      ASSERT_EQ(scalar::tagMarks(exact.view(), at), want);
    }
  }
}

// Every byte value at every place of runs of every length up to past two
// words, against a byte-by-byte fold: only the letter itself, in either
// case, matches it; runs of another length never match.
TEST(EqualsLowerLetters, AgreesWithAFoldPerByte) {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstu";
  for (std::size_t size = 0; size <= kLetters.size(); ++size) {
    const std::string_view word = kLetters.substr(0, size);
    std::string text(word);
    for (std::size_t at = 0; at < size; ++at) {
      for (unsigned value = 0; value < 256; ++value) {
        text[at] = static_cast<char>(value);
        const bool want = static_cast<unsigned char>(value | 0x20) == static_cast<unsigned char>(word[at]) &&
                          ((value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z'));
        ASSERT_EQ(equalsLowerLetters(text, word), want) << size << " " << at << " " << value;
      }
      text[at] = static_cast<char>(word[at] - 'a' + 'A');  // the rest upper case from here on
    }
    EXPECT_TRUE(equalsLowerLetters(text, word)) << size;
    EXPECT_FALSE(equalsLowerLetters(text + "a", word)) << size;
  }
}

TEST(IsHtmlSpace, OnlyTheFiveBlanks) {
  for (unsigned value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    const bool want = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    EXPECT_EQ(isHtmlSpace(c), want) << value;
  }
}

}  // namespace
}  // namespace tallycard::tmpl
