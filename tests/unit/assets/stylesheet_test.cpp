// Checks the committed stylesheet rule by rule: the utilities and the wide
// layout block in their order with their exact declarations, the plain rules
// around them and where they stand. Formatting and comments are free, so the
// file is read as rules, not compared as text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Equality is memberwise and exact on both strings, so 0.5rem and .5rem count as different values.
// Only blanks are evened out, and that happens while parsing, not here.
struct Declaration {
  std::string Property;
  std::string Value;
  bool operator==(const Declaration&) const = default;
};

// GoogleTest prints values through this operator, so a failed comparison of declaration lists
// shows readable CSS instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Declaration& d) {
  return out << d.Property << ": " << d.Value;
}

// A rule, a @font-face or a @media block: `Prelude` is the selector or the
// at-rule with its condition, `Nested` the rules of a block that holds rules.
struct Rule {
  std::string Prelude;
  std::vector<Declaration> Declarations;
  std::vector<Rule> Nested;
};

// Turns each run of spaces, tabs and line ends into one space and trims both ends. A leading run
// is dropped because the output is still empty, and a trailing run leaves at most one space for
// the final pop_back. "  a \n b " becomes "a b".
std::string collapseBlanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string withoutComments(std::string_view css) {
  std::string out;
  for (std::size_t i = 0; i < css.size(); ++i) {
    if (css.compare(i, 2, "/*") == 0) {
      std::size_t end = css.find("*/", i + 2);
      // The index is left on the closing slash and the loop's own increment steps past it. An
      // unterminated comment swallows the rest of the text and ends the loop.
      i = end == std::string_view::npos ? css.size() : end + 1;
      out += ' ';
    } else {
      out += css[i];
    }
  }
  return out;
}

// Splits a rule's body at semicolons and each piece at its first colon, keeping source order and
// duplicates. "a: b; c" yields {a, b} and then {c, "<no colon>"}; a blank piece, such as the one
// after the last semicolon, yields nothing.
std::vector<Declaration> parseDeclarations(std::string_view body) {
  std::vector<Declaration> out;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find(';', start);
    // The last declaration may lack its semicolon, in which case it runs to the end of the body.
    if (end == std::string_view::npos) end = body.size();
    std::string_view item = body.substr(start, end - start);
    // Only the first colon separates, so a value that contains colons itself stays whole.
    std::size_t colon = item.find(':');
    if (colon != std::string_view::npos) {
      out.push_back({collapseBlanks(item.substr(0, colon)), collapseBlanks(item.substr(colon + 1))});
    } else if (!collapseBlanks(item).empty()) {
      // Malformed text is kept under a marker value rather than dropped, so that it shows up as a
      // difference in the comparisons.
      out.push_back({collapseBlanks(item), "<no colon>"});
    }
    // When no semicolon was left, this puts start one past the end of the body, which finishes the
    // loop.
    start = end + 1;
  }
  return out;
}

// Reads rules until the closing brace of the enclosing block (or the end).
// The stylesheet holds no braces or semicolons inside strings.
std::vector<Rule> parseRules(std::string_view css, std::size_t& pos) {
  // The position is shared by reference with the recursive call: the nested call consumes a
  // block's rules and its closing brace, and the caller goes on right behind it.
  std::vector<Rule> out;
  while (pos < css.size()) {
    // Whichever brace comes first decides: an opening one ends a prelude, a closing one ends the
    // block being read.
    std::size_t open = css.find_first_of("{}", pos);
    // Text with no brace after it cannot start a rule. Normally this is just the blank space after
    // the last rule.
    if (open == std::string_view::npos) {
      pos = css.size();
      break;
    }
    if (css[open] == '}') {
      pos = open + 1;
      break;
    }
    Rule rule;
    rule.Prelude = collapseBlanks(css.substr(pos, open - pos));
    pos = open + 1;
    // Only @media is read as a block of rules. Other at-rules, @font-face among them, take the
    // branch for flat declarations, so a new kind of at-rule that holds rules would need its own
    // case here.
    if (rule.Prelude.starts_with("@media")) {
      rule.Nested = parseRules(css, pos);
    } else {
      std::size_t close = css.find('}', pos);
      // A body without its closing brace takes the rest of the text, and the position then lands
      // past the end, which stops the loop.
      if (close == std::string_view::npos) close = css.size();
      rule.Declarations = parseDeclarations(css.substr(pos, close - pos));
      pos = close + 1;
    }
    out.push_back(std::move(rule));
  }
  return out;
}

// The macro has to be a string literal, as it is joined with the path at compile time. A file that
// cannot be opened yields an empty string instead of an error; the banner test reports that case
// by name.
std::string readStylesheet() {
  std::ifstream in(TALLYCARD_SOURCE_DIR "/public/out.css", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stylesheet is read and parsed once for the whole suite, and the tests share the result
// through static members. They must treat it as read-only, or the outcome would depend on the
// order in which they run.
class StylesheetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    text_ = readStylesheet();
    // Comments are stripped from a copy, because the banner test needs the raw text. The local
    // copy may go away afterwards, since rules own their strings.
    std::string css = withoutComments(text_);
    std::size_t pos = 0;
    rules_ = parseRules(css, pos);
  }

  // Index of the first top-level rule at or after `from` with this prelude,
  // or the count of rules when there is none.
  static std::size_t find(std::string_view prelude, std::size_t from = 0) {
    // Nested rules are not searched, so a selector inside the @media block is never found here. A
    // start at or past the end simply returns the count again, which lets callers pass one result
    // of find straight in as the start of the next.
    for (std::size_t i = from; i < rules_.size(); ++i) {
      if (rules_[i].Prelude == prelude) return i;
    }
    return rules_.size();
  }

  // The raw file with its comments, while rules_ holds what was parsed after they were removed.
  static std::string text_;
  static std::vector<Rule> rules_;
};

// Static data members that are not inline need one definition outside the class.
std::string StylesheetTest::text_;
std::vector<Rule> StylesheetTest::rules_;

// The selector is only a view, so it has to refer to something that outlives the comparison, such
// as the string literals in the tables below.
struct Expected {
  std::string_view Selector;
  std::vector<Declaration> Declarations;
};

// Compares two rule lists position by position, so a swapped pair fails even when both rules are
// right in themselves. Nested rules of the actual list are not looked at.
void expectRules(const std::vector<Rule>& actual, const std::vector<Expected>& expected) {
  // A length mismatch returns from this helper at once, which keeps the indexing below in range.
  // The calling test itself carries on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(std::string(expected[i].Selector));
    EXPECT_EQ(actual[i].Prelude, expected[i].Selector);
    // The order of the declarations within a rule counts as well.
    EXPECT_EQ(actual[i].Declarations, expected[i].Declarations);
  }
}

// Works on the raw text, as the banner is a comment and no longer exists in the parsed rules.
TEST_F(StylesheetTest, OpensWithTheGeneratorBanner) {
  ASSERT_FALSE(text_.empty()) << "public/out.css not found";
  EXPECT_TRUE(text_.starts_with("/*"));
  std::size_t end = text_.find("*/");
  ASSERT_NE(end, std::string::npos);
  // The search is limited to the first comment, so the same words further down would not satisfy
  // it.
  EXPECT_NE(text_.substr(0, end).find("tailwindcss v3.3.2"), std::string::npos);
}

// The first rule and the [hidden] rule are compared in full, whereas the html rule only has to
// contain the listed declarations.
TEST_F(StylesheetTest, PreflightCarriesTheThemeValues) {
  ASSERT_FALSE(rules_.empty());
  // The reset's first rule sets box sizing and the default border colour.
  const Rule& first = rules_.front();
  EXPECT_EQ(first.Prelude, "*, ::before, ::after");
  EXPECT_EQ(first.Declarations, (std::vector<Declaration>{{"box-sizing", "border-box"},
                                                         {"border-width", "0"},
                                                         {"border-style", "solid"},
                                                         {"border-color", "#e5e7eb"}}));

  // Two top-level rules are expected to have this prelude. Searching from the start gives the
  // reset's one; the root size rule follows the utilities.
  std::size_t html = find("html");
  ASSERT_LT(html, rules_.size());
  const auto& decls = rules_[html].Declarations;
  for (const Declaration& want : std::vector<Declaration>{{"line-height", "1.5"},
                                                          {"-webkit-text-size-adjust", "100%"},
                                                          {"tab-size", "4"},
                                                          {"font-family", "HankenGrotesk, sans-serif"},
                                                          {"font-feature-settings", "normal"},
                                                          {"font-variation-settings", "normal"}}) {
    // Property and value must both match. Position is ignored and further declarations are
    // allowed.
    EXPECT_NE(std::find(decls.begin(), decls.end(), want), decls.end()) << want;
  }
  std::size_t hidden = find("[hidden]");
  ASSERT_LT(hidden, rules_.size());
  EXPECT_EQ(rules_[hidden].Declarations, (std::vector<Declaration>{{"display", "none"}}));
}

// Expects three neighbouring rules: with [hidden] at index 40, :root has to be at 41 and the
// defaults block at 42.
TEST_F(StylesheetTest, RootDefaultStandsBetweenPreflightAndTheDefaultsBlock) {
  std::size_t hidden = find("[hidden]");
  std::size_t root = find(":root");
  // The search skips index 0 because the reset's first rule has the very same prelude.
  std::size_t defaults = find("*, ::before, ::after", 1);
  // A missing rule gives the rule count as its index, so the range has to be checked before the
  // distances mean anything.
  ASSERT_LT(defaults, rules_.size());
  EXPECT_EQ(root, hidden + 1);
  EXPECT_EQ(defaults, root + 1);
  ASSERT_LT(root, rules_.size());
  EXPECT_EQ(rules_[root].Declarations,
            (std::vector<Declaration>{{"--summary-item-color-var", "0deg 100% 67%"}}));
}

TEST_F(StylesheetTest, DefaultsBlockOnEveryElementAndOnBackdrop) {
  std::size_t defaults = find("*, ::before, ::after", 1);
  // One check covers both accesses, since the backdrop rule is expected directly behind the
  // defaults rule.
  ASSERT_LT(defaults + 1, rules_.size());
  const Rule& every = rules_[defaults];
  const Rule& backdrop = rules_[defaults + 1];
  EXPECT_EQ(backdrop.Prelude, "::backdrop");
  EXPECT_EQ(every.Declarations.size(), 47u);
  // The whole lists are compared, so both rules must carry the same variables in the same order. A
  // variable added to only one of them fails here.
  EXPECT_EQ(backdrop.Declarations, every.Declarations);
  // The values that the page's gradients and shadow read.
  for (const Declaration& want : std::vector<Declaration>{{"--tw-gradient-from-position", ""},
                                                          {"--tw-gradient-via-position", ""},
                                                          {"--tw-gradient-to-position", ""},
                                                          {"--tw-ring-offset-shadow", "0 0 #0000"},
                                                          {"--tw-ring-shadow", "0 0 #0000"},
                                                          {"--tw-shadow", "0 0 #0000"},
                                                          {"--tw-shadow-colored", "0 0 #0000"}}) {
    // Exactly one declaration with this property and value is required. An empty expected value
    // matches source such as "--x: ;", where nothing but blanks follows the colon.
    EXPECT_EQ(std::count(every.Declarations.begin(), every.Declarations.end(), want), 1) << want;
  }
  // Custom properties inherit, so descendants can read a value set on an ancestor. A declaration
  // under the universal selector would apply to each element directly and win over the inherited
  // value.
  for (const Declaration& d : every.Declarations) {
    EXPECT_NE(d.Property, "--summary-item-color-var") << "a per-element reset would cut the row colour off";
  }
}

// Cuts out everything from .fixed up to the next html rule and compares it in full, so an added,
// missing or moved utility fails. A new utility needs its entry at the matching place in the
// table.
TEST_F(StylesheetTest, UtilitiesInOrderWithTheirDeclarations) {
  std::size_t first = find(".fixed");
  std::size_t rootSize = find("html", first);
  // This guards both iterators: if .fixed is missing, the search for html starts at the end and
  // returns the rule count too.
  ASSERT_LT(rootSize, rules_.size());
  std::vector<Rule> utilities(rules_.begin() + first, rules_.begin() + rootSize);
  // Among selectors of equal weight the later rule wins, so the order is part of the behaviour:
  // .pr-2 follows .px-10 and can therefore override its right padding. A doubled backslash in
  // these literals is one backslash in the CSS, where it escapes the slash or percent sign of a
  // class name.
  expectRules(utilities, {
      {".fixed", {{"position", "fixed"}}},
      {".inset-x-0", {{"left", "0px"}, {"right", "0px"}}},
      {".bottom-1", {{"bottom", "0.25rem"}}},
      {".block", {{"display", "block"}}},
      {".flex", {{"display", "flex"}}},
      {".grid", {{"display", "grid"}}},
      {".h-12", {{"height", "3rem"}}},
      {".h-32", {{"height", "8rem"}}},
      {".h-full", {{"height", "100%"}}},
      {".h-screen", {{"height", "100vh"}}},
      {".w-32", {{"width", "8rem"}}},
      {".w-full", {{"width", "100%"}}},
      {".w-screen", {{"width", "100vw"}}},
      {".flex-1", {{"flex", "1 1 0%"}}},
      {".flex-row", {{"flex-direction", "row"}}},
      {".flex-col", {{"flex-direction", "column"}}},
      {".place-items-center", {{"place-items", "center"}}},
      {".items-center", {{"align-items", "center"}}},
      {".justify-center", {{"justify-content", "center"}}},
      {".gap-y-3", {{"row-gap", "0.75rem"}}},
      {".gap-y-4", {{"row-gap", "1rem"}}},
      {".rounded-full", {{"border-radius", "9999px"}}},
      {".rounded-lg", {{"border-radius", "0.5rem"}}},
      {".rounded-b-3xl", {{"border-bottom-right-radius", "1.5rem"}, {"border-bottom-left-radius", "1.5rem"}}},
      {".bg-dark-gray-blue",
       {{"--tw-bg-opacity", "1"}, {"background-color", "hsl(224 30% 27% / var(--tw-bg-opacity))"}}},
      {".bg-summary-item-color\\/5", {{"background-color", "hsl(var(--summary-item-color-var) / 0.05)"}}},
      {".bg-gradient-to-t", {{"background-image", "linear-gradient(to top, var(--tw-gradient-stops))"}}},
      {".from-light-royal-blue",
       {{"--tw-gradient-from", "hsl(241, 81%, 54%) var(--tw-gradient-from-position)"},
        {"--tw-gradient-to", "hsl(241 81% 54% / 0) var(--tw-gradient-to-position)"},
        {"--tw-gradient-stops", "var(--tw-gradient-from), var(--tw-gradient-to)"}}},
      {".from-violet-blue\\/60",
       {{"--tw-gradient-from", "hsla(256, 72%, 46%, 0.6) var(--tw-gradient-from-position)"},
        {"--tw-gradient-to", "hsla(256, 72%, 46%, 0) var(--tw-gradient-to-position)"},
        {"--tw-gradient-stops", "var(--tw-gradient-from), var(--tw-gradient-to)"}}},
      {".from-50\\%", {{"--tw-gradient-from-position", "50%"}}},
      {".to-light-slate-blue", {{"--tw-gradient-to", "hsl(252, 100%, 67%) var(--tw-gradient-to-position)"}}},
      {".to-persian-blue\\/75", {{"--tw-gradient-to", "hsla(241, 72%, 46%, 0.75) var(--tw-gradient-to-position)"}}},
      {".p-7", {{"padding", "1.75rem"}}},
      {".px-10", {{"padding-left", "2.5rem"}, {"padding-right", "2.5rem"}}},
      {".px-5", {{"padding-left", "1.25rem"}, {"padding-right", "1.25rem"}}},
      {".pb-8", {{"padding-bottom", "2rem"}}},
      {".pr-2", {{"padding-right", "0.5rem"}}},
      {".pt-4", {{"padding-top", "1rem"}}},
      {".text-center", {{"text-align", "center"}}},
      {".text-5xl", {{"font-size", "3rem"}, {"line-height", "1"}}},
      {".text-sm", {{"font-size", "0.875rem"}, {"line-height", "1.25rem"}}},
      {".text-xl", {{"font-size", "1.25rem"}, {"line-height", "1.75rem"}}},
      {".font-bold", {{"font-weight", "700"}}},
      {".font-extrabold", {{"font-weight", "800"}}},
      {".text-dark-gray-blue", {{"--tw-text-opacity", "1"}, {"color", "hsl(224 30% 27% / var(--tw-text-opacity))"}}},
      {".text-pale-blue", {{"--tw-text-opacity", "1"}, {"color", "hsl(221 100% 96% / var(--tw-text-opacity))"}}},
      {".text-summary-item-color",
       {{"--tw-text-opacity", "1"}, {"color", "hsl(var(--summary-item-color-var) / var(--tw-text-opacity))"}}},
      {".text-white", {{"--tw-text-opacity", "1"}, {"color", "rgb(255 255 255 / var(--tw-text-opacity))"}}},
  });
}

TEST_F(StylesheetTest, RootSizeAndFontFacesFollowTheUtilities) {
  // Starting at .text-white skips the reset's html rule. If .text-white is absent, the result is
  // the rule count and the next assertion fails before anything is indexed.
  std::size_t rootSize = find("html", find(".text-white"));
  // Counting from the root size rule at offset 0, the faces take offsets 1 to 3 and the media
  // block offset 4, which makes five rules up to the end.
  ASSERT_EQ(rootSize + 5, rules_.size()) << "the root size, three faces and the media block close the file";
  EXPECT_EQ(rules_[rootSize - 1].Prelude, ".text-white");
  EXPECT_EQ(rules_[rootSize].Declarations, (std::vector<Declaration>{{"font-size", "18px"}}));

  // The faces are expected in this order, from the lightest weight to the heaviest.
  constexpr struct {
    std::string_view weight, file;
  } kFaces[] = {
      {"400", "HankenGrotesk-Medium.ttf"},
      {"700", "HankenGrotesk-Bold.ttf"},
      {"800", "HankenGrotesk-ExtraBold.ttf"},
  };
  for (std::size_t i = 0; i < std::size(kFaces); ++i) {
    SCOPED_TRACE(std::string(kFaces[i].file));
    const Rule& face = rules_[rootSize + 1 + i];
    EXPECT_EQ(face.Prelude, "@font-face");
    // The order of a face's descriptors carries no meaning.
    auto got = face.Declarations;
    // The quotes belong to the expected values, because the parser keeps string quotes as they
    // stand.
    std::vector<Declaration> want{
        {"font-family", "'HankenGrotesk'"},
        {"font-style", "normal"},
        {"font-weight", std::string(kFaces[i].weight)},
        {"src", "url(/static/public/fonts/static/" + std::string(kFaces[i].file) + ") format(\"truetype\")"},
    };
    // Comparing names alone is enough for a definite order, as the four expected properties
    // differ. Both lists are copies, so sorting leaves the shared rules untouched.
    auto byProperty = [](const Declaration& a, const Declaration& b) { return a.Property < b.Property; };
    std::sort(got.begin(), got.end(), byProperty);
    std::sort(want.begin(), want.end(), byProperty);
    EXPECT_EQ(got, want);
  }
}

// Checks that there is a single @media block, that it is last, and that its nested rules match the
// table in order.
TEST_F(StylesheetTest, WideLayoutBlockHoldsTheMdRulesInOrder) {
  std::size_t media = 0;
  std::size_t count = 0;
  // A full scan is used instead of find, so that a second block with another condition would be
  // counted too.
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i].Prelude.starts_with("@media")) {
      media = i;
      ++count;
    }
  }
  ASSERT_EQ(count, 1u);
  // A media condition adds no weight to a selector. The block has to come last so that its rules
  // beat the plain utilities, as with .md:flex-row over .flex-col.
  EXPECT_EQ(media, rules_.size() - 1);
  EXPECT_EQ(rules_[media].Prelude, "@media (min-width: 768px)");
  // Order matters inside the block as well: the shadow colour rule resets --tw-shadow to the
  // coloured variant, and that takes effect only because it follows .md:shadow-2xl, which sets the
  // same variable.
  expectRules(rules_[media].Nested, {
      {".md\\:h-44", {{"height", "11rem"}}},
      {".md\\:h-\\[500px\\]", {{"height", "500px"}}},
      {".md\\:w-1\\/2", {{"width", "50%"}}},
      {".md\\:w-44", {{"width", "11rem"}}},
      {".md\\:w-\\[715px\\]", {{"width", "715px"}}},
      {".md\\:flex-row", {{"flex-direction", "row"}}},
      {".md\\:justify-around", {{"justify-content", "space-around"}}},
      {".md\\:rounded-3xl", {{"border-radius", "1.5rem"}}},
      {".md\\:bg-white",
       {{"--tw-bg-opacity", "1"}, {"background-color", "rgb(255 255 255 / var(--tw-bg-opacity))"}}},
      {".md\\:px-8", {{"padding-left", "2rem"}, {"padding-right", "2rem"}}},
      {".md\\:pt-2", {{"padding-top", "0.5rem"}}},
      {".md\\:text-2xl", {{"font-size", "1.5rem"}, {"line-height", "2rem"}}},
      {".md\\:text-6xl", {{"font-size", "3.75rem"}, {"line-height", "1"}}},
      {".md\\:text-base", {{"font-size", "1rem"}, {"line-height", "1.5rem"}}},
      {".md\\:text-xl", {{"font-size", "1.25rem"}, {"line-height", "1.75rem"}}},
      {".md\\:shadow-2xl",
       {{"--tw-shadow", "0 25px 50px -12px rgb(0 0 0 / 0.25)"},
        {"--tw-shadow-colored", "0 25px 50px -12px var(--tw-shadow-color)"},
        {"box-shadow", "var(--tw-ring-offset-shadow, 0 0 #0000), var(--tw-ring-shadow, 0 0 #0000), var(--tw-shadow)"}}},
      {".md\\:shadow-light-lavender\\/50",
       {{"--tw-shadow-color", "hsl(241 100% 89% / 0.5)"}, {"--tw-shadow", "var(--tw-shadow-colored)"}}},
  });
}

}  // namespace
