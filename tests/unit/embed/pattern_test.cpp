/*
 * Tests shell-style path patterns on two levels: matching one pattern against one name, and
 * expanding a pattern over the embedded fixture tree. Matching reports syntax errors through an
 * optional error argument, expansion through its result. In both, a malformed pattern has to be
 * reported no matter what the names or the tree contain.
 */
#include "embed/pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "embed/tree.h"
#include "fixture_tree.h"

namespace tallycard::embed {
namespace {

// A star or question mark never crosses a slash, and a question mark takes one whole character,
// not one byte. Stars may need several attempts: in "a*b?c*x" the first star has to pass over
// earlier b's until it reaches the "bxc" inside "abxbbxdbxebxczzx". The class [!-0] spans the
// slash by code value and still refuses it.
TEST(Match, Table) {
  constexpr struct {
    std::string_view pattern, name;
    bool want;
  } kCases[] = {
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "abc", true},
      {"**", "abc", true},
      {"*c", "abc", true},
      {"a*", "a", true},
      {"a*", "ab/", false},
      {"*x", "xxx", true},
      {"a*b", "a/b", false},
      {"a*/b", "abc/b", true},
      {"a*/b", "a/c/b", false},
      {"*/b", "a/c", false},
      {"*x/b", "axx/b", true},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true},
      {"a*b?c*x", "abxbbxdbxebxczzy", false},
      {"?", "", false},
      {"?", "a", true},
      {"?", "/", false},
      {"a?b", "a/b", false},
      {"a?b", "a\xE2\x98\xBA" "b", true},       // one character, three bytes
      {"a???b", "a\xE2\x98\xBA" "b", false},
      {"ab[c]", "abc", true},
      {"ab[b-d]", "abc", true},
      {"ab[e-g]", "abc", false},
      {"ab[^c]", "abc", false},
      {"ab[^b-d]", "abc", false},
      {"ab[^e-g]", "abc", true},
      {"a[^a]b", "a\xE2\x98\xBA" "b", true},
      {"a[^a][^a][^a]b", "a\xE2\x98\xBA" "b", false},
      {"[a-\xCE\xB6]*", "\xCE\xB1", true},      // a-ζ holds α
      {"*[a-\xCE\xB6]", "A", false},
      {"[ab][cd]", "bd", true},
      {"[ab][cd]", "ba", false},
      {"[^a]", "/", false},                     // classes never match "/"
      {"[!-0]", "/", false},
      {"[!a]", "!", true},                      // only "^" negates
      {"[!a]", "b", false},
      {"[\\]a]", "]", true},
      {"[\\-]", "-", true},
      {"[x\\-]", "x", true},
      {"[x\\-]", "-", true},
      {"[x\\-]", "z", false},
      {"[\\-x]", "x", true},
      {"[\\\\]", "\\", true},
      {"a]", "a]", true},
      {"a-^", "a-^", true},
      {"a\\*b", "a*b", true},
      {"a\\*b", "ab", false},
      {"a\\*b", "axb", false},
      {"\\a", "a", true},
      {"a\\/b", "a/b", true},
      {"a\\[", "a[", true},
      {"templates/*", "templates/index", true},
      {"templates/*", "templates/a/b", false},
      {"*/*", "templates/index", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "match(\"" << c.pattern << "\", \"" << c.name << "\")");
    // The error starts out filled, so the check below proves that a successful call clears what an
    // earlier one left behind.
    std::optional<Error> error = Error{ErrorKind::kNotFound, "stale", "stale"};
    EXPECT_EQ(match(c.pattern, c.name, error), c.want);
    EXPECT_FALSE(error.has_value());
  }
}

TEST(Match, SyntaxErrorsWhateverTheName) {
  // Among these are unclosed classes, empty classes, ranges without an end or in reverse order, a
  // dash or slash that a class may not hold at that place, a trailing backslash and a byte that is
  // not valid UTF-8.
  constexpr std::string_view kPatterns[] = {
      "[",       "[^",      "[^bc",    "a[",       "[]a]",     "[]",
      "[^]",     "[-]",     "[x-]",    "[-x]",     "[a-b-c]",  "[z-a]",
      "\\",      "a\\",     "[\\",     "[a\\",     "[a-\\",    "[a/b]",
      "[\\/]",   "[\xFF]",  "x*/[",    "abc[def",  "a*b[",     "[a]b\\",
  };
  // The names let an early part match, fail, or be cut short: the verdict
  // must not depend on how far matching would get.
  constexpr std::string_view kNames[] = {"", "a", "ab", "x", "xyz/q", "abcdef", "[", "\\"};
  for (const std::string_view pattern : kPatterns) {
    // The check without a name has to agree with what match reports for the same pattern.
    EXPECT_FALSE(validPattern(pattern)) << pattern;
    for (const std::string_view name : kNames) {
      SCOPED_TRACE(testing::Message() << "match(\"" << pattern << "\", \"" << name << "\")");
      std::optional<Error> error;
      EXPECT_FALSE(match(pattern, name, error));
      // Asserted rather than expected, because the next lines read the error and must not do so
      // when it is empty.
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->Kind, ErrorKind::kSyntax);
      EXPECT_EQ(error->message(), "syntax error in pattern");
    }
  }
}

// A closing bracket, dash, caret or exclamation mark means nothing outside a class, so none of
// them makes a text a pattern. A lone backslash does, even though it is malformed.
TEST(HasMeta, Table) {
  constexpr struct {
    std::string_view pattern;
    bool want;
  } kCases[] = {
      {"templates/index", false}, {"a]", false},  {"a-^!", false}, {"", false},
      {"a*", true},               {"?", true},    {"x[", true},    {"\\", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(hasMeta(c.pattern), c.want) << c.pattern;
}

// Results come directory by directory, each in byte order, so capitals precede small letters and
// the accented name is last. They are not sorted as full paths: "fix/a/two.txt" precedes
// "fix/a-b/x.bin", although a dash sorts before a slash.
TEST(Glob, Table) {
  const struct {
    std::string_view pattern;
    std::vector<std::string> want;
  } kCases[] = {
      // Plain paths go by stat and come back unchanged.
      {"fix/a.txt", {"fix/a.txt"}},
      {"fix/a", {"fix/a"}},
      {".", {"."}},
      {"fix/nope", {}},
      {"fix/A.txt", {}},
      {"fix/a/", {}},
      {"", {}},
      {"fix]", {}},
      // Patterns go by listings, in listing order.
      {"*", {"fix"}},
      {"fix/*", {"fix/B.txt", "fix/a", "fix/a-b", "fix/a.txt", "fix/deep", "fix/\xC3\xA9.txt"}},
      {"fix/a*", {"fix/a", "fix/a-b", "fix/a.txt"}},
      {"fix/?.txt", {"fix/B.txt", "fix/a.txt", "fix/\xC3\xA9.txt"}},
      {"fix/[ab]*", {"fix/a", "fix/a-b", "fix/a.txt"}},
      {"fix/[^a]*", {"fix/B.txt", "fix/deep", "fix/\xC3\xA9.txt"}},
      {"fix/[A-Z]*", {"fix/B.txt"}},
      {"fix/a/???.txt", {"fix/a/one.txt", "fix/a/two.txt"}},
      {"fix/\\a.txt", {"fix/a.txt"}},
      {"fix/a\\/one.txt", {"fix/a/one.txt"}},
      {"fix\\/a\\/one.txt", {"fix/a/one.txt"}},
      {"*/a/*", {"fix/a/one.txt", "fix/a/two.txt"}},
      {"fix/*/*.txt", {"fix/a/one.txt", "fix/a/two.txt"}},  // files and er/ add nothing
      {"fix/*/*", {"fix/a/one.txt", "fix/a/two.txt", "fix/a-b/x.bin", "fix/deep/er"}},
      {"*/*/*/*", {"fix/deep/er/est.txt"}},
      {"fix/deep/*/est.txt", {"fix/deep/er/est.txt"}},
      {"./*", {"fix"}},
      {"fix/*/", {}},
      {"/fix/*", {}},
      {"fix//*", {}},
      {"fix/a.txt/*", {}},  // a file cannot be listed
      {"fix/zz*", {}},
      {"nope/*", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "glob \"" << c.pattern << "\"");
    const GlobResult got = embed_fixture::tree().glob(c.pattern);
    // Finding nothing is an ordinary result, so the rows with an empty list expect no error
    // either.
    EXPECT_FALSE(got.Err.has_value());
    EXPECT_EQ(got.Matches, c.want);
  }
}

TEST(Glob, SyntaxErrorsComeFirst) {
  // "nope*" matches nothing and "fix/deep" has no "x" entries: the error
  // must still be reported.
  constexpr std::string_view kPatterns[] = {"fix/[", "nope*/[", "fix/deep/x*/[a-", "fix/a\\", "[z-a]/*"};
  for (const std::string_view pattern : kPatterns) {
    SCOPED_TRACE(pattern);
    const GlobResult got = embed_fixture::tree().glob(pattern);
    ASSERT_TRUE(got.Err.has_value());
    EXPECT_EQ(got.Err->message(), "syntax error in pattern");
    // A failed expansion returns no partial list of matches.
    EXPECT_TRUE(got.Matches.empty());
  }
}

}  // namespace
}  // namespace tallycard::embed
