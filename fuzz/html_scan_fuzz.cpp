// The HTML context scan: its fast paths for plain tags against the exact
// state-by-state reading. The input's first bytes cut the rest into one
// to four texts (as actions cut a template's markup); both readings
// take the texts in turn from the same context and must leave the same
// bytes for the page, the same context after every text, and the same
// error, if any. Under the fast paths, tagMarks must give what its scalar
// twin gives and findByte (and findByteInLong, for a text of sixteen bytes
// or more) what a plain search finds, from every offset of every text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/chars.h"
#include "tmpl/context.h"

namespace {

using namespace tallycard;

void check(bool condition) {
  if (!condition) std::abort();
}

// From the end back, so that the next of each byte is known at every
// offset without a search of its own.
void checkScans(std::string_view text) {
  constexpr char kSought[] = {'<', '"', '>'};
  std::size_t next[std::size(kSought)];
  for (std::size_t& at : next) at = text.size();
  for (std::size_t at = text.size() + 1; at-- > 0;) {
    check(tmpl::tagMarks(text, at) == tmpl::scalar::tagMarks(text, at));
    for (std::size_t k = 0; k < std::size(kSought); ++k) {
      if (at < text.size() && text[at] == kSought[k]) next[k] = at;
      check(tmpl::findByte(text, at, kSought[k]) == next[k]);
      if (text.size() >= 16) check(tmpl::findByteInLong(text, at, kSought[k]) == next[k]);
    }
  }
}

std::string joined(const std::vector<std::string_view>& pieces) {
  std::string bytes;
  for (std::string_view piece : pieces) bytes += piece;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte: how many cuts (0 to 3), each given by one more byte
  // as a fraction of the markup that follows them, so the fuzzer steers
  // the cuts too.
  if (size == 0) return 0;
  const std::size_t cuts = data[0] & 3u;
  if (size < 1 + cuts) return 0;
  const std::string_view markup(reinterpret_cast<const char*>(data + 1 + cuts), size - 1 - cuts);
  std::vector<std::size_t> at = {0, markup.size()};
  for (std::size_t k = 0; k < cuts; ++k) at.push_back(markup.size() * data[1 + k] / 256);
  std::sort(at.begin(), at.end());

  tmpl::Context fast;
  tmpl::Context exact;
  for (std::size_t k = 0; k + 1 < at.size(); ++k) {
    const std::string_view text = markup.substr(at[k], at[k + 1] - at[k]);
    checkScans(text);
    std::vector<std::string_view> fastPieces;
    std::vector<std::string_view> exactPieces;
    const std::string_view fastError = tmpl::scanText(fast, text, fastPieces);
    const std::string_view exactError = tmpl::scanTextExact(exact, text, exactPieces);
    check(fastError == exactError);
    if (!fastError.empty()) return 0;
    check(joined(fastPieces) == joined(exactPieces));
    check(fast == exact);
  }
  return 0;
}
