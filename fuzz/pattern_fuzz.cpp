// Path patterns: the input is a pattern, a NUL, and a name. Checks the
// matcher against a plain recursive one (for patterns without classes),
// and glob over a small tree against matching every path of the tree.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "embed/pattern.h"
#include "embed/tree.h"
#include "embed/utf8.h"

namespace {

using namespace tallycard::embed;

constexpr Entry kEntries[] = {
    {"d/", {}},          {"d/a/", {}},       {"d/a-b/", {}},   {"d/a.txt", "t"},
    {"d/b", "b"},        {"d/\xC3\xA9", "e"}, {"d/a/x", "x"},   {"d/a/y/", {}},
    {"d/a-b/z", "z"},    {"d/a/y/w", "w"},
};
constexpr Tree kTree{std::span<const Entry>(kEntries)};

void check(bool condition) {
  if (!condition) std::abort();
}

// Reference matcher: the rules written out as recursion, memoised.
struct Reference {
  std::string_view Pattern, Name;
  std::vector<signed char> Memo;  // -1 unknown

  bool at(std::size_t p, std::size_t n) {
    signed char& memo = Memo[p * (Name.size() + 1) + n];
    if (memo < 0) memo = compute(p, n);
    return memo != 0;
  }
  bool compute(std::size_t p, std::size_t n) {
    if (p == Pattern.size()) return n == Name.size();
    const bool more = n < Name.size();
    switch (Pattern[p]) {
      case '*':
        return at(p + 1, n) || (more && Name[n] != '/' && at(p, n + 1));
      case '?':
        return more && Name[n] != '/' && at(p + 1, n + decodeUtf8(Name, n).Width);
      case '\\':
        return more && Name[n] == Pattern[p + 1] && at(p + 2, n + 1);
      default:
        return more && Name[n] == Pattern[p] && at(p + 1, n + 1);
    }
  }
};

bool plainElements(std::string_view pattern) {
  for (const std::string& element : patternElements(pattern)) {
    if (element.empty() || element == "." || element == "..") return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view name = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  if (pattern.size() > 512 || name.size() > 512) return 0;

  std::optional<Error> error;
  const bool matched = match(pattern, name, error);
  const bool valid = validPattern(pattern);
  check(error.has_value() == !valid);
  if (!valid) {
    check(!matched && error->message() == "syntax error in pattern");
    check(kTree.glob(pattern).Err.has_value());
    return 0;
  }
  if (!hasMeta(pattern)) check(matched == (pattern == name));
  // The reference tries every way to end every star, a byte at a time; the
  // matcher keeps only its last star open. The two agree where "?" always
  // takes one byte (an ASCII name) or where there is one star to reopen;
  // with several stars, a star ending inside a multi-byte character can let
  // the reference's "?" take its continuation bytes one by one, where the
  // matcher (like a greedy matcher) has moved on.
  const bool asciiName = std::all_of(name.begin(), name.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const bool oneStar = std::count(pattern.begin(), pattern.end(), '*') <= 1;
  if (pattern.find('[') == std::string_view::npos && (asciiName || oneStar)) {
    Reference reference{pattern, name,
                        std::vector<signed char>((pattern.size() + 1) * (name.size() + 1), -1)};
    check(matched == reference.at(0, 0));
  }

  const GlobResult glob = kTree.glob(pattern);
  check(!glob.Err.has_value());
  const std::set<std::string> found(glob.Matches.begin(), glob.Matches.end());
  check(found.size() == glob.Matches.size());
  for (const std::string& path : glob.Matches) check(!kTree.stat(path).Err.has_value());
  if (!hasMeta(pattern)) {
    check(glob.Matches.size() == (kTree.stat(pattern).Err ? 0u : 1u));
  } else if (plainElements(pattern)) {
    std::set<std::string> want;
    for (const Entry& entry : kEntries) {
      std::string_view path = entry.Path;
      if (path.back() == '/') path.remove_suffix(1);
      std::optional<Error> ignored;
      if (match(pattern, path, ignored)) want.emplace(path);
    }
    check(found == want);
  }

  // Lookup never finds what validity rules out.
  if (kTree.open(name).Handle) check(validPath(name));
  return 0;
}
