/*
 * Checks parseTree, which picks files from an embedded tree by path or wildcard and parses them
 * into one set. Both tests read the same constant tree. Successes are judged by the main name and
 * the rendered text, failures by status, exact message and an empty set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embed/tree.h"
#include "tmpl/executor.h"
#include "tmpl/parser.h"

namespace tallycard::tmpl {
namespace {

// Sorted by parent, then name, as the generator sorts real trees.
constexpr embed::Entry kEntries[] = {
    {"t/", ""},
    {"t/a.html", "A{{template \"b\" .}}"},
    {"t/b.html", "{{define \"b\"}}B{{end}}"},
    {"t/bad.txt", "{{range .}}"},
    {"t/sub/", ""},
    {"t/sub/a.html", "X"},
};
constexpr embed::Tree kTree{kEntries};

// Executes without data, which is enough because the templates rendered here read no fields. A
// failure is recorded but the text written so far is still returned.
std::string run(const Set& set) {
  StringOutput out;
  ExecResult r = execute(set, Value(), out);
  EXPECT_TRUE(r.ok()) << r.Message;
  return out.text();
}

// "AB" needs both files in one set, since a.html calls the "b" that b.html defines. The wildcard
// does not reach into t/sub/: its a.html would replace the first one and render "X".
TEST(ParseTree, ParsesEveryMatchUnderItsBaseName) {
  const struct {
    std::string_view Name;
    std::vector<std::string_view> Patterns;
    std::string_view Main, Want;
  } kCases[] = {
      {"two plain paths", {"t/a.html", "t/b.html"}, "a.html", "AB"},
      {"a wildcard, in listing order", {"t/*.html"}, "a.html", "AB"},
      {"main is the first file given", {"t/b.html", "t/a.html"}, "b.html", ""},
      {"a later file of the same base name replaces", {"t/a.html", "t/sub/a.html"}, "a.html", "X"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    TreeParseResult r = parseTree(kTree, c.Patterns);
    ASSERT_TRUE(r.ok()) << r.Message;
    EXPECT_EQ(r.Parsed.mainName(), c.Main);
    EXPECT_EQ(run(r.Parsed), c.Want);
  }
}

// Syntax errors name the template by its base name, "bad.txt", while a failed read gives the path,
// "t/sub".
TEST(ParseTree, FailuresNameThePatternOrFile) {
  const struct {
    std::string_view Name;
    std::vector<std::string_view> Patterns;
    ParseStatus Status;
    std::string_view Want;
  } kCases[] = {
      {"no such file", {"t/a.html", "t/missing.html"}, ParseStatus::kNoMatch,
       "template: pattern matches no files: \"t/missing.html\""},
      {"wildcard matching nothing", {"t/*.css"}, ParseStatus::kNoMatch,
       "template: pattern matches no files: \"t/*.css\""},
      {"glob syntax", {"t/["}, ParseStatus::kBadPattern,
       "template: pattern \"t/[\": syntax error in pattern"},
      {"a directory", {"t/sub"}, ParseStatus::kReadFailed, "template: read t/sub: is a directory"},
      {"syntax error in the second file", {"t/a.html", "t/bad.txt"}, ParseStatus::kSyntax,
       "template \"bad.txt\", line 1: missing {{end}} for {{range}} of line 1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    TreeParseResult r = parseTree(kTree, c.Patterns);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Message, c.Want);
    // One failing pattern or file discards the whole result, including a.html where it was listed
    // first.
    EXPECT_EQ(r.Parsed.size(), 0u);
  }
}

}  // namespace
}  // namespace tallycard::tmpl
