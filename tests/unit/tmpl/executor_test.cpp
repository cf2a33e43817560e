/*
 * Renders short templates against small C++ values and compares the exact output text, status and
 * message. The Fields specialisations near the top tell the executor which members of the test
 * structs a template can name. A case then goes through render, or through parse into a Set and
 * execute into a StringOutput where a test has to hold the set, the output or the Plan itself.
 * Failures found while planning leave the output empty, while failures met during writing keep
 * what was written before them. Messages carry the template's name and, where one action is at
 * fault, its line, so moving text within a case can change what it expects.
 */
#include "tmpl/executor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe.h"

namespace tallycard::tmpl {
namespace testing {

// Name comes first here and second in Named. The remembered-field test depends on that difference,
// so reordering these members and their Fields entry would weaken it.
struct Inner {
  std::string Name;
  unsigned Count = 0;
};

// Reaches an Inner in three ways, through a pointer that may be null, an optional that may be
// empty and a list, so that one path syntax can be tried against each.
struct Outer {
  std::shared_ptr<const Inner> Shared;
  std::optional<Inner> Maybe;
  std::vector<Inner> Rows;
  std::int64_t Negative = 0;
};

// Name at another index than Inner's, beside a field Inner lacks.
struct Named {
  std::int64_t Id = 0;
  std::string Name;
};

// Gives one template several record types to read Name from: Inner and Named have it at different
// places, Probe lacks it, and an empty Missing offers no value at all.
struct Mixed {
  Inner First;
  Named Second;
  Probe Third;
  std::vector<Named> Rows;
  std::optional<Inner> Missing;
};

}  // namespace testing

// The specialisations sit outside the testing namespace because they belong to the Fields template
// of tmpl, and they must be declared before the first use that would instantiate it for these
// types.
template <>
struct Fields<testing::Named> {
  static constexpr auto kFields =
      std::tuple{field("Id", &testing::Named::Id), field("Name", &testing::Named::Name)};
};

template <>
struct Fields<testing::Mixed> {
  static constexpr std::string_view kName = "Mixed";
  static constexpr auto kFields = std::tuple{
      field("First", &testing::Mixed::First),   field("Second", &testing::Mixed::Second),
      field("Third", &testing::Mixed::Third),   field("Rows", &testing::Mixed::Rows),
      field("Missing", &testing::Mixed::Missing),
  };
};

// There is no kName here, so messages about an Inner say "record", as in: record has no field
// "Nope". Adding a name would change the expected errors of the Data test.
template <>
struct Fields<testing::Inner> {
  static constexpr auto kFields =
      std::tuple{field("Name", &testing::Inner::Name), field("Count", &testing::Inner::Count)};
};

template <>
struct Fields<testing::Outer> {
  // Messages use this name for the type, as in "Outer has no field" and "cannot insert Outer".
  static constexpr std::string_view kName = "Outer";
  static constexpr auto kFields = std::tuple{
      field("Shared", &testing::Outer::Shared),
      field("Maybe", &testing::Outer::Maybe),
      field("Rows", &testing::Outer::Rows),
      field("Negative", &testing::Outer::Negative),
  };
};

namespace {

using namespace std::string_view_literals;
using testing::Probe;
using testing::render;

// Holds views only, so the strings behind them must outlive the call that uses the case. The
// literals in the tables do; text built at run time needs named variables.
struct ValueCase {
  std::string_view Name;
  std::string_view Template;
  std::string_view Value;
  std::string_view Want;
};

// Renders the case with Value as the probe's V. A failed ASSERT returns from this helper alone, so
// the calling loop still goes on to its remaining cases.
void expectRenders(const ValueCase& c) {
  SCOPED_TRACE(c.Name);
  Probe probe;
  // The copy takes the view's length, so a NUL inside the value reaches the template instead of
  // ending it.
  probe.V = std::string(c.Value);
  testing::Rendered r = render(c.Template, probe);
  ASSERT_TRUE(r.Result.ok()) << r.Result.Message;
  EXPECT_EQ(r.Text, c.Want);
}

// The text around an action decides how its value is escaped. In text, in title and textarea
// content and in plain quoted attributes, the characters that could end the context become
// character references, and the rest of the value is kept.
TEST(Escaping, HtmlTextAndPlainAttributes) {
  // The NUL case needs the sv suffix: a plain literal would convert to a view that stops after
  // "a". Its NUL comes out as the three bytes of U+FFFD and its plus as a numeric reference. The
  // last case guards the template's own "<": were it left as it is, the value "script>" would
  // complete a tag. The svg cases show that text after the closed element takes actions again,
  // which text inside it does not.
  constexpr ValueCase kCases[] = {
      {"text", "<p>{{.V}}</p>", "</script><script>alert(1)</script>",
       "<p>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"text, quote breakout", "<p>{{.V}}</p>", "\" onmouseover=x", "<p>&#34; onmouseover=x</p>"},
      {"text, nul and plus", "{{.V}}", "a\0+b"sv, "a\xEF\xBF\xBD&#43;b"},
      {"double-quoted attribute", "<p title=\"{{.V}}\">", "\" onmouseover=\"alert(1)",
       "<p title=\"&#34; onmouseover=&#34;alert(1)\">"},
      {"single-quoted attribute", "<p title='{{.V}}'>", "' onmouseover='x",
       "<p title='&#39; onmouseover=&#39;x'>"},
      {"after a closed tag", "<b>x</b>{{.V}}", "<i>", "<b>x</b>&lt;i&gt;"},
      {"title content", "<title>{{.V}}</title>", "</title><script>",
       "<title>&lt;/title&gt;&lt;script&gt;</title>"},
      {"textarea content", "<textarea>{{.V}}</textarea>", "</textarea>",
       "<textarea>&lt;/textarea&gt;</textarea>"},
      {"after a script element", "<script>a<b</script>{{.V}}", "<i>",
       "<script>a<b</script>&lt;i&gt;"},
      {"after svg", "<svg><path d=\"M0\"/></svg><p>{{.V}}</p>", "<x>",
       "<svg><path d=\"M0\"/></svg><p>&lt;x&gt;</p>"},
      {"after self-closed svg", "<svg/><p>{{.V}}</p>", "<x>", "<svg/><p>&lt;x&gt;</p>"},
      {"a > inside a quoted value", "<p title=\"a>b\">{{.V}}", "<", "<p title=\"a>b\">&lt;"},
      {"stray < before the action", "a<{{.V}}", "script>", "a&lt;script&gt;"},
  };
  for (const auto& c : kCases) expectRenders(c);
}

// A URL attribute needs two steps: the value is filtered and percent-encoded as a URL, and the
// result is then escaped for the attribute. A value whose scheme is refused is replaced whole by
// "#ZgotmplZ".
TEST(Escaping, UrlAttributes) {
  // What stands before the action matters. After "/go/" a scheme can no longer begin, so
  // "javascript:x" passes; after "java" one still can, so "script:alert(1)" is replaced. In a
  // query, "&", "=" and "#" are encoded as %26, %3d and %23 so that the value stays a single
  // parameter, whereas a whole URL keeps its separators: there a blank becomes %20, "&" is kept as
  // a separator and only then written as a character reference.
  constexpr ValueCase kCases[] = {
      {"icon path", "<img src=\"{{.V}}\">", "/static/public/images/icon-reaction.svg",
       "<img src=\"/static/public/images/icon-reaction.svg\">"},
      {"javascript", "<a href=\"{{.V}}\">", "javascript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"javascript, mixed case", "<a href=\"{{.V}}\">", "JavaScript:alert(1)",
       "<a href=\"#ZgotmplZ\">"},
      {"data url in src", "<img src='{{.V}}'>", "data:text/html,<script>", "<img src='#ZgotmplZ'>"},
      {"attribute name in capitals", "<a HREF=\"{{.V}}\">", "vbscript:x", "<a HREF=\"#ZgotmplZ\">"},
      {"namespaced href", "<use xlink:href=\"{{.V}}\">", "javascript:x",
       "<use xlink:href=\"#ZgotmplZ\">"},
      {"https normalised", "<a href=\"{{.V}}\">", "HTTPS://a.example/a b?c=d&e+f",
       "<a href=\"HTTPS://a.example/a%20b?c=d&amp;e&#43;f\">"},
      {"quote breakout", "<a href=\"{{.V}}\">", "\" onclick=\"alert(1)",
       "<a href=\"%22%20onclick=%22alert%281%29\">"},
      {"after a path", "<a href=\"/go/{{.V}}\">", "javascript:x", "<a href=\"/go/javascript:x\">"},
      {"scheme still open", "<a href=\"java{{.V}}\">", "script:alert(1)",
       "<a href=\"java#ZgotmplZ\">"},
      {"query part", "<a href=\"/s?q={{.V}}\">", "a b&c=d#e", "<a href=\"/s?q=a%20b%26c%3dd%23e\">"},
      {"fragment part", "<a href=\"#{{.V}}\">", "x\"y", "<a href=\"#x%22y\">"},
  };
  for (const auto& c : kCases) expectRenders(c);
  // The element name is deliberately one that means nothing in HTML, so the attribute's name alone
  // has to mark the value as a URL.
  for (std::string_view attribute :
       {"action", "cite", "data", "formaction", "poster", "background", "longdesc", "usemap"}) {
    // Both strings are named because the case passed below only views them; they have to live
    // until expectRenders returns.
    std::string text = "<x " + std::string(attribute) + "=\"{{.V}}\">";
    std::string want = "<x " + std::string(attribute) + "=\"#ZgotmplZ\">";
    expectRenders({attribute, text, "javascript:x", want});
  }
}

// CSS values are checked after their backslash escapes are decoded, so an escaped spelling cannot
// hide a refused word. A refused value becomes "ZgotmplZ", and an accepted one is written in
// decoded form.
TEST(Escaping, StyleAttribute) {
  // In the escaped expression, \65 is the CSS escape for "e", which makes the value read
  // "expression". In the last case "\41 " decodes to "A", taking the blank with it, and "\2b" to
  // "+", so the value is "A&+" before "&" and "+" become character references.
  constexpr ValueCase kCases[] = {
      {"colour triple", "<div style=\"--summary-item-color-var: {{.V}}\">", "0deg 100% 67%",
       "<div style=\"--summary-item-color-var: 0deg 100% 67%\">"},
      {"expression", "<p style=\"width: {{.V}}\">", "expression(alert(1))",
       "<p style=\"width: ZgotmplZ\">"},
      {"escaped expression", "<p style=\"width: {{.V}}\">", "\\65xpression",
       "<p style=\"width: ZgotmplZ\">"},
      {"declaration breakout", "<p style='color: {{.V}}'>", "red; background: url(x)",
       "<p style='color: ZgotmplZ'>"},
      {"two hyphens", "<p style=\"{{.V}}\">", "--x", "<p style=\"ZgotmplZ\">"},
      {"decoded, then html-escaped", "<p style=\"font: {{.V}}\">", "\\41 &\\2b",
       "<p style=\"font: A&amp;&#43;\">"},
  };
  for (const auto& c : kCases) expectRenders(c);
}

// Actions in places where no escaping is defined make the whole execution fail, and so do
// templates that end inside a tag, a quoted value or a comment.
TEST(Escaping, UnplaceableActionsFailBeforeAnyOutput) {
  constexpr struct {
    std::string_view Template, Want;
  } kCases[] = {
      {"<p {{.V}}>", "template \"t\", line 1: cannot place action {{.V}} in attribute name context"},
      {"<p title=\"x\" {{.V}}=\"y\">",
       "template \"t\", line 1: cannot place action {{.V}} in attribute name context"},
      {"<p{{.V}}>", "template \"t\", line 1: cannot place action {{.V}} in tag name context"},
      {"<p title={{.V}}>",
       "template \"t\", line 1: cannot place action {{.V}} in unquoted attribute value context"},
      {"<p title=x{{.V}}>",
       "template \"t\", line 1: cannot place action {{.V}} in unquoted attribute value context"},
      {"x\n<!-- {{.V}} -->",
       "template \"t\", line 2: cannot place action {{.V}} in HTML comment context"},
      {"<script>var v = {{.V}};</script>",
       "template \"t\", line 1: cannot place action {{.V}} in script element context"},
      {"<style>p { color: {{.V}} }</style>",
       "template \"t\", line 1: cannot place action {{.V}} in style element context"},
      {"<button onclick=\"f({{.V}})\">",
       "template \"t\", line 1: cannot place action {{.V}} in event handler attribute context"},
      {"<BUTTON ONMOUSEOVER='{{.V}}'>",
       "template \"t\", line 1: cannot place action {{.V}} in event handler attribute context"},
      {"<a on{{/* split */}}click=\"{{.V}}\">",
       "template \"t\", line 1: cannot place action {{.V}} in event handler attribute context"},
      {"<iframe srcdoc=\"{{.V}}\">",
       "template \"t\", line 1: cannot place action {{.V}} in srcdoc attribute context"},
      {"<!DOCTYPE {{.V}}>",
       "template \"t\", line 1: cannot place action {{.V}} in markup declaration context"},
      {"<svg><text>{{.V}}</text></svg>",
       "template \"t\", line 1: cannot place action {{.V}} in svg or math content context"},
      {"<p>{{.V}}</p><p title=\"",
       "template \"t\" ends inside a quoted attribute value"},
      {"<p>{{.V}}</p><p", "template \"t\" ends inside a tag"},
      {"<p>{{.V}}</p><!-- open", "template \"t\" ends inside an HTML comment"},
      {"<p>{{.V}}</p><script><!-- x </script>",
       "template \"t\", line 1: \"<!--\" inside a script element"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Template);
    Probe probe{"v", 0, {}};
    testing::Rendered r = render(c.Template, probe);
    EXPECT_EQ(r.Result.Status, ExecStatus::kUnplaceable);
    EXPECT_EQ(r.Result.Message, c.Want);
    // Several cases have text, or even a well-placed action, before the fault. Empty output shows
    // that the whole template is checked before the first byte is written.
    EXPECT_EQ(r.Text, "");
  }
}

// The template's own text is also subject to rules: HTML comments are removed and a "<" that opens
// no markup is escaped, while attribute values and the content of script, style and title keep
// their bytes.
TEST(TextRules, CommentsDroppedStrayLessThanEscapedRestUnchanged) {
  // The split cases check that text is judged after template comments and definitions are taken
  // out. In "a<" followed by a template comment and "b>", the "<" meets the "b" and stays a tag;
  // judged piece by piece it would be escaped, like the "<" that ends "a<". Dropping an HTML
  // comment leaves the blanks on both sides, hence two blanks between "a" and "b", whereas trim
  // markers remove the white space next to them.
  constexpr struct {
    std::string_view Name, Template, Want;
  } kCases[] = {
      {"doctype", "<!DOCTYPE html>\n<html lang=\"en\">", "<!DOCTYPE html>\n<html lang=\"en\">"},
      {"comment between words", "a<!-- x -->b", "ab"},
      {"white space around stays", "  a <!-- x --> b\n", "  a  b\n"},
      {"two comments", "<!-- one -->x<!--two-->", "x"},
      {"comment with a tag inside", "a<!-- <p title=\"x\"> -->b", "ab"},
      {"stray less-than", "1 < 2", "1 &lt; 2"},
      {"less-than at the end", "a<", "a&lt;"},
      {"less-than and digit", "<3", "&lt;3"},
      {"slash without a name", "</ x>", "&lt;/ x>"},
      {"processing instruction", "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\"?>"},
      {"comment markers inside an attribute", "<p title=\"<!-- x -->\">", "<p title=\"<!-- x -->\">"},
      {"script content untouched", "<script>if (a < b && c) {}</script>",
       "<script>if (a < b && c) {}</script>"},
      {"end tag in other case", "<SCRIPT>x</Script ><!--c-->1 < 2", "<SCRIPT>x</Script >1 &lt; 2"},
      {"style content untouched", "<style>a<b{}</style>", "<style>a<b{}</style>"},
      {"title keeps its bytes", "<title>a < b <!-- c --></title>", "<title>a < b <!-- c --></title>"},
      {"closing marker alone", "<p>a--></p>", "<p>a--></p>"},
      {"template comment joins text", "a<{{/* x */}}b>", "a<b>"},
      {"a run split three ways", "a<{{/* x */}}b{{define \"d\"}}D{{end}} c=\"<{{/* y */}}\">",
       "a<b c=\"<\">"},
      {"a comment split inside a template comment's run", "a<!{{/* x */}}-- y -->b", "ab"},
      {"trim markers", "a  {{- /* x */ -}}  \n b", "ab"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    // None of these templates reads data, so a Value holding nothing is enough.
    testing::Rendered r = render(c.Template, Value());
    ASSERT_TRUE(r.Result.ok()) << r.Result.Message;
    EXPECT_EQ(r.Text, c.Want);
  }
}

// Inside a range the dot is the current element, while the else part keeps the outer dot: with an
// empty list, .N still reads the probe's number and gives "none 0".
TEST(Range, IteratesInOrderWithItsElsePart) {
  Probe two{"", 0, {"a", "<b>"}};
  Probe none;
  constexpr std::string_view kList = "<ul>{{range .L}}<li>{{.}}</li>{{end}}</ul>";
  EXPECT_EQ(render(kList, two).Text, "<ul><li>a</li><li>&lt;b&gt;</li></ul>");
  EXPECT_EQ(render(kList, none).Text, "<ul></ul>");
  constexpr std::string_view kElse = "{{range .L}}[{{.}}]{{else}}none {{.N}}{{end}}";
  EXPECT_EQ(render(kElse, two).Text, "[a][&lt;b&gt;]");
  EXPECT_EQ(render(kElse, none).Text, "none 0");
  // The dot itself can be the list, with no field name in between.
  EXPECT_EQ(render("{{range .}}{{.}},{{end}}", Value::of(two.L)).Text, "a,&lt;b&gt;,");

  // An integer is not treated as an empty list: ranging over it is a data error.
  testing::Rendered scalar = render("{{range .N}}x{{end}}", two);
  EXPECT_EQ(scalar.Result.Status, ExecStatus::kBadData);
  EXPECT_EQ(scalar.Result.Message,
            "template \"t\", line 1: {{range .N}}: cannot range over integer");

  // The body leaves an attribute value open, so a second pass would begin in another context than
  // the first, and an empty list would leave the text after the range in yet another. Planning
  // refuses this whatever the data holds.
  testing::Rendered unbalanced = render("{{range .L}}<a href=\"{{end}}\">", two);
  EXPECT_EQ(unbalanced.Result.Status, ExecStatus::kUnplaceable);
  EXPECT_EQ(unbalanced.Result.Message,
            "template \"t\", line 1: the parts of {{range .L}} do not end in the HTML context "
            "where it begins");
}

// A path is followed link by link. Pointers and optionals are looked through, names must match
// exactly, and the first link that cannot be read gives the error.
TEST(Data, FieldsByExactNameThroughPointersAndOptionals) {
  auto shared = std::make_shared<const testing::Inner>(testing::Inner{"S", 7});
  testing::Outer outer{shared, testing::Inner{"M", 8}, {{"a", 1}, {"b", 2}}, -5};
  testing::Rendered r = render(
      "{{.Shared.Name}}{{.Shared.Count}} {{.Maybe.Name}} {{range .Rows}}{{.Name}}{{.Count}}{{end}} "
      "{{.Negative}}",
      Value::of(outer));
  ASSERT_TRUE(r.Result.ok()) << r.Result.Message;
  // Shared gives "S7", Maybe gives "M", the two rows give "a1b2", and the negative number keeps
  // its sign.
  EXPECT_EQ(r.Text, "S7 M a1b2 -5");

  // Here Shared is null. A range treats it as an empty list, but reading a field through it is an
  // error.
  testing::Outer empty;
  EXPECT_EQ(render("[{{range .Shared}}x{{end}}]", Value::of(empty)).Text, "[]");
  testing::Rendered null = render("{{.Shared.Name}}", Value::of(empty));
  EXPECT_EQ(null.Result.Message,
            "template \"t\", line 1: {{.Shared.Name}}: cannot read field \"Name\" of no value");

  // The message quotes the whole action and then names the link that failed, so "Names" is
  // reported in .Shared.Names.X and X is never reached. A path that can be read still fails if it
  // ends in a list or a record, since neither can be inserted as text.
  constexpr struct {
    std::string_view Template, Want;
  } kErrors[] = {
      {"{{.shared}}", "template \"t\", line 1: {{.shared}}: Outer has no field \"shared\""},
      {"\n\n{{.Rows.Name}}",
       "template \"t\", line 3: {{.Rows.Name}}: cannot read field \"Name\" of list"},
      {"{{.Negative.X}}", "template \"t\", line 1: {{.Negative.X}}: cannot read field \"X\" of integer"},
      {"{{.Shared.Nope}}", "template \"t\", line 1: {{.Shared.Nope}}: record has no field \"Nope\""},
      // A name that a field's name begins with, or that begins with one.
      {"{{.Shared.Nam}}", "template \"t\", line 1: {{.Shared.Nam}}: record has no field \"Nam\""},
      {"{{.Shared.Names.X}}",
       "template \"t\", line 1: {{.Shared.Names.X}}: record has no field \"Names\""},
      {"{{.Maybe.Name.X}}", "template \"t\", line 1: {{.Maybe.Name.X}}: cannot read field \"X\" of text"},
      {"{{.Rows}}", "template \"t\", line 1: {{.Rows}}: cannot insert list"},
      {"{{.}}", "template \"t\", line 1: {{.}}: cannot insert Outer"},
      // A range's list and a call's argument that cannot be read stop
      // there: no else part runs, no template is called with no value.
      {"{{range .Nope}}x{{else}}none{{end}}",
       "template \"t\", line 1: {{range .Nope}}: Outer has no field \"Nope\""},
      {"{{define \"d\"}}[{{.}}]{{end}}{{template \"d\" .Shared.Nope}}",
       "template \"t\", line 1: {{template \"d\" .Shared.Nope}}: record has no field \"Nope\""},
  };
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.Template);
    testing::Rendered e = render(c.Template, Value::of(outer));
    EXPECT_EQ(e.Result.Status, ExecStatus::kBadData);
    EXPECT_EQ(e.Result.Message, c.Want);
    // The text before the first action is all that is written.
    EXPECT_EQ(e.Text, c.Template.substr(0, c.Template.find("{{")));
  }
}

// A field's absence shows only when the action runs. By then the text and the value before it have
// been written, and the text after it never is.
TEST(Data, OutputBeforeAnErrorStaysWritten) {
  Probe probe{"v", 0, {}};
  testing::Rendered r = render("<p>{{.V}}</p>{{.Missing}}<p>after</p>", probe);
  EXPECT_EQ(r.Result.Status, ExecStatus::kBadData);
  EXPECT_EQ(r.Text, "<p>v</p>");
}

// Calls find their template by name once the whole text is parsed, so a definition may follow its
// call. A callee is escaped for the place it is called from, and it may begin in the middle of a
// tag.
TEST(Templates, CallsBlocksAndDefinitions) {
  // The template "v" is one definition with two results: in text "<v>" gets character references,
  // and in href it gets %3c and %3e. The last name is written with the escape \x62, which is "b",
  // so a call to "ab" finds it.
  constexpr struct {
    std::string_view Name, Template, Want;
  } kCases[] = {
      {"call with data", "{{define \"a\"}}[{{.}}]{{end}}x{{template \"a\" .V}}y", "x[&lt;v&gt;]y"},
      {"call without data", "{{define \"a\"}}A{{end}}{{template \"a\"}}", "A"},
      {"block renders in place", "x{{block \"b\" .}}[{{.V}}]{{end}}y", "x[&lt;v&gt;]y"},
      {"call before its definition", "{{template \"a\" .}}{{define \"a\"}}{{.V}}{{end}}", "&lt;v&gt;"},
      {"definition does not render", "a{{define \"x\"}}X{{end}}b", "ab"},
      {"one template in two contexts",
       "{{define \"v\"}}{{.}}{{end}}<p>{{template \"v\" .V}}</p><a href=\"{{template \"v\" .V}}\">",
       "<p>&lt;v&gt;</p><a href=\"%3cv%3e\">"},
      {"callee continues the tag", "{{define \"attrs\"}}href=\"{{.}}\"{{end}}<a {{template \"attrs\" .V}}>",
       "<a href=\"%3cv%3e\">"},
      {"raw string name", "{{define `a`}}A{{end}}{{template `a`}}", "A"},
      {"escaped name", "{{define \"a\\x62\"}}B{{end}}{{template \"ab\"}}", "B"},
  };
  Probe probe{"<v>", 0, {}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    testing::Rendered r = render(c.Template, probe);
    ASSERT_TRUE(r.Result.ok()) << r.Result.Message;
    EXPECT_EQ(r.Text, c.Want);
  }
  // Without an argument the callee has no value to read fields from.
  testing::Rendered nodata = render("{{define \"a\"}}{{.V}}{{end}}{{template \"a\"}}", probe);
  EXPECT_EQ(nodata.Result.Status, ExecStatus::kBadData);

  // A missing template is found while planning, so not even the "x" before the call is written.
  testing::Rendered unknown = render("x\n{{template \"zz\" .}}", probe);
  EXPECT_EQ(unknown.Result.Status, ExecStatus::kNoTemplate);
  EXPECT_EQ(unknown.Result.Message, "template \"t\", line 2: no template named \"zz\"");
  EXPECT_EQ(unknown.Text, "");
}

// Several texts parsed into one set share their definitions: a later one takes the place of an
// earlier one, unless it holds only white space.
TEST(Templates, LaterDefinitionsReplaceUnlessEmpty) {
  Set set;
  // The "<" is followed by an action and not by a tag name, so it is written as a reference, while
  // the ">" stays as it is.
  ASSERT_TRUE(parse(set, "first", "<{{block \"b\" .}}default{{end}}>").ok());
  // Executes the set again after each parse, so every result reflects the definitions the set
  // holds at that moment.
  auto run = [&] {
    StringOutput out;
    ExecResult r = execute(set, Value(), out);
    EXPECT_TRUE(r.ok()) << r.Message;
    return out.text();
  };
  EXPECT_EQ(run(), "&lt;default>");
  ASSERT_TRUE(parse(set, "second", "{{define \"b\"}} \n {{end}}").ok());
  EXPECT_EQ(run(), "&lt;default>");
  ASSERT_TRUE(parse(set, "third", "{{define \"b\"}}over{{end}}").ok());
  EXPECT_EQ(run(), "&lt;over>");
  // A text that fails to parse adds nothing, not even its good part.
  EXPECT_FALSE(parse(set, "fourth", "{{define \"b\"}}bad{{end}}{{end}}").ok());
  EXPECT_EQ(run(), "&lt;over>");
  EXPECT_FALSE(set.indexOf("fourth").has_value());
  // The main template stays the first one parsed, which is why the later texts change what "b"
  // renders but not what execute starts with.
  EXPECT_EQ(set.mainName(), "first");

  StringOutput out;
  ExecResult named = executeTemplate(set, "b", Value(), out);
  EXPECT_TRUE(named.ok());
  EXPECT_EQ(out.text(), "over");
  EXPECT_EQ(executeTemplate(set, "nope", Value(), out).Status, ExecStatus::kNoTemplate);

  // With nothing parsed there is no main template to start from.
  Set empty;
  EXPECT_EQ(execute(empty, Value(), out).Status, ExecStatus::kNoTemplate);
}

// The depth limit is enforced in two places: while running, for a template that calls itself, and
// while planning, for a long chain of different templates. The output tells which of them stopped
// the execution.
TEST(Templates, DepthIsLimitedWithoutOverflowingTheStack) {
  Probe probe;
  testing::Rendered self =
      render("{{define \"r\"}}x{{template \"r\" .}}{{end}}{{template \"r\" .}}", probe);
  EXPECT_EQ(self.Result.Status, ExecStatus::kTooDeep);
  EXPECT_EQ(self.Text.size(), kMaxDepth);  // one "x" per level reached

  // A chain of distinct templates deeper than the limit fails while planning.
  std::string chain;
  // t0 calls t1 and so on up to t2000, which holds only text. The chain must stay longer than
  // kMaxDepth, or it would render "end" instead of failing.
  for (int i = 0; i < 2000; ++i) {
    chain += "{{define \"t" + std::to_string(i) + "\"}}{{template \"t" + std::to_string(i + 1) +
             "\"}}{{end}}";
  }
  chain += "{{define \"t2000\"}}end{{end}}{{template \"t0\"}}";
  testing::Rendered deep = render(chain, probe);
  EXPECT_EQ(deep.Result.Status, ExecStatus::kTooDeep);
  EXPECT_EQ(deep.Text, "");

  // This recursion would start each level in text and leave it inside an href value. No single
  // context fits such a template, so planning refuses it before depth matters.
  testing::Rendered changing =
      render("{{define \"r\"}}{{template \"r\" .}}<a href=\"{{end}}{{template \"r\" .}}", probe);
  EXPECT_EQ(changing.Result.Status, ExecStatus::kUnplaceable);
  EXPECT_EQ(changing.Result.Message,
            "template \"r\" (t): calls itself, but does not end in the HTML context where it begins");
}

// One plan's lists kept from one execution to the next, over different
// sets, a failed plan among them: each writes what a plan of its own writes.
TEST(Templates, AKeptPlanServesExecutionsOneAfterAnother) {
  Set link, list, refused;
  ASSERT_TRUE(parse(link, "t", "<a href=\"{{.V}}\">{{.V}}</a>").ok());
  ASSERT_TRUE(parse(list, "t", "<ul>{{range .L}}<li title=\"{{.}}\">{{.}}</li>{{end}}</ul>").ok());
  ASSERT_TRUE(parse(refused, "t", "<script>{{.V}}</script>").ok());
  const Probe first{"javascript:x", 0, {"a", "b&"}};
  const Probe second{"/ok", 0, {}};
  Plan kept;
  // Each set runs twice in a row with different data. The refused set in the middle fails in
  // planning, and the runs after it must find nothing left over in the kept plan.
  for (const Set* set : {&link, &list, &refused, &link, &list}) {
    for (const Probe* probe : {&first, &second}) {
      StringOutput own, reused;
      // The call without a plan argument is the reference that the run with the kept plan has to
      // match in status, message and text.
      const ExecResult want = execute(*set, Value::of(*probe), own);
      const ExecResult got = execute(*set, Value::of(*probe), reused, kept);
      EXPECT_EQ(got.Status, want.Status);
      EXPECT_EQ(got.Message, want.Message);
      EXPECT_EQ(reused.text(), own.text());
    }
  }
  // The loop only compares two runs with each other, and both could be wrong in the same way. This
  // pins the actual text, with the plan last used for another set.
  StringOutput a;
  ASSERT_TRUE(execute(link, Value::of(first), a, kept).ok());
  EXPECT_EQ(a.text(), "<a href=\"#ZgotmplZ\">javascript:x</a>");
}

// Sets made one after another, and side by side, on one thread: each plans
// and renders from its own templates alone, a failed one included.
TEST(Templates, SetsOneAfterAnotherAndSideBySideStayApart) {
  constexpr std::string_view kCalls =
      "{{define \"row\"}}<li title=\"{{.}}\">{{.}}</li>{{end}}"
      "<ul>{{range .L}}{{template \"row\" .}}{{else}}none{{end}}</ul>";
  const Probe probe{"v", 0, {"a", "b&"}};
  constexpr std::string_view kCallsWant =
      "<ul><li title=\"a\">a</li><li title=\"b&amp;\">b&amp;</li></ul>";
  // The second round runs after the first one's refused template, so anything that failure left
  // behind would show in the renders that follow it.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(render(kCalls, probe).Text, kCallsWant);
    EXPECT_EQ(render("<a href=\"{{.V}}\">{{.N}}</a>", probe).Text, "<a href=\"v\">0</a>");
    testing::Rendered refused = render("<script>{{.V}}</script>", probe);
    EXPECT_EQ(refused.Result.Message,
              "template \"t\", line 1: cannot place action {{.V}} in script element context");
    EXPECT_EQ(refused.Text, "");
  }

  // Both sets are alive at once and used in the order first, second, first. The third run shows
  // that planning the second set did not disturb the first, although both are named "t".
  Set first, second;
  ASSERT_TRUE(parse(first, "t", std::string(kCalls)).ok());
  ASSERT_TRUE(parse(second, "t", "<b>{{.V}}</b>").ok());
  StringOutput a, b, c;
  ASSERT_TRUE(execute(first, Value::of(probe), a).ok());
  ASSERT_TRUE(execute(second, Value::of(probe), b).ok());
  ASSERT_TRUE(execute(first, Value::of(probe), c).ok());
  EXPECT_EQ(a.text(), kCallsWant);
  EXPECT_EQ(b.text(), "<b>v</b>");
  EXPECT_EQ(c.text(), kCallsWant);
}

// One action reads values of several types in turn (a template called
// with each, a range's rows): the field it remembers for one type must
// never serve another, and every failure reads as when names are compared
// at every read.
TEST(Templates, RememberedFieldsAgreeWithFieldsFoundByName) {
  // Missing is the one member without a value; the others give the template "n" three record types
  // to meet.
  const testing::Mixed data{{"a", 1}, {7, "b"}, {"v", 2, {}}, {{1, "r1"}, {2, "r2"}}, std::nullopt};
  // The single .Name action in "n" is the one under test: every call to "n" passes through it,
  // whatever type the dot has.
  constexpr std::string_view kShow = "{{define \"n\"}}<b>{{.Name}}</b>{{end}}";
  // Name is the first field of Inner and the second of Named. Were the place found for Inner used
  // for Named, the action would read Id and show 7 instead of "b". In the failing cases the wanted
  // text ends in an open "<b>", since that was written before the read failed.
  constexpr struct {
    std::string_view Name, Calls, Want, Error;
  } kCases[] = {
      {"two types by turns", "{{template \"n\" .First}}{{template \"n\" .Second}}"
                             "{{template \"n\" .First}}{{range .Rows}}{{template \"n\" .}}{{end}}",
       "<b>a</b><b>b</b><b>a</b><b>r1</b><b>r2</b>", ""},
      {"then a type without the field", "{{template \"n\" .First}}{{template \"n\" .Third}}",
       "<b>a</b><b>", "template \"n\" (t), line 1: {{.Name}}: Probe has no field \"Name\""},
      {"then no value", "{{range .Rows}}{{template \"n\" .}}{{end}}{{template \"n\" .Missing}}",
       "<b>r1</b><b>r2</b><b>",
       "template \"n\" (t), line 1: {{.Name}}: cannot read field \"Name\" of no value"},
      {"chains beside one-link reads",
       "{{.Second.Name}}{{.First.Name}}{{range .Rows}}{{.Id}},{{.Name}};{{end}}",
       "ba1,r1;2,r2;", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    Set set;
    ASSERT_TRUE(parse(set, "t", std::string(kShow) + std::string(c.Calls)).ok());
    // Both runs share this plan, the remembering one first, so the run by name also shows that it
    // does not pick up what the first one stored.
    Plan plan;
    StringOutput remembered, byName;
    const ExecResult a =
        execute(set, Value::of(data), remembered, plan, FieldLookup::kRemembered);
    const ExecResult b = execute(set, Value::of(data), byName, plan, FieldLookup::kByName);
    EXPECT_EQ(remembered.text(), c.Want);
    EXPECT_EQ(byName.text(), c.Want);
    EXPECT_EQ(a.Message, c.Error);
    EXPECT_EQ(b.Message, c.Error);
    // The table lists no status; it is enough that both lookups agree, as the messages are checked
    // above.
    EXPECT_EQ(a.Status, b.Status);
  }
}

}  // namespace
}  // namespace tallycard::tmpl
