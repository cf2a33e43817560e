/*
 * Checks how template text is split into items and tokens and built into a Set, and which message
 * comes back when the text is malformed. The parse cases run along both values of ParsePath, which
 * must agree on results, errors and line numbers. The lexer cases go one level lower: Lexer yields
 * items that view the input, nextToken splits an action's body, and quickActionAt recognises the
 * plainest actions straight from their bytes. Some inputs are placed against a guard page, so that
 * a read past their end faults instead of passing unnoticed.
 */
#include "tmpl/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "guard_page.h"
#include "probe.h"
#include "tmpl/lexer.h"

namespace tallycard::tmpl {
namespace {

// A syntax error names the line where it was met, and for an action that is still open at the end
// also the line that opened it. Both parse paths must produce the same words.
TEST(Parse, SyntaxErrorsNameTheTemplateAndLine) {
  constexpr struct {
    std::string_view Text, Want;
  } kCases[] = {
      {"{{end}}", "template \"t\", line 1: unexpected {{end}}"},
      {"a\nb\n{{ end }}", "template \"t\", line 3: unexpected {{end}}"},
      {"{{else}}", "template \"t\", line 1: unexpected {{else}}"},
      {"{{range .L}}{{else}}{{else}}{{end}}", "template \"t\", line 1: unexpected {{else}}"},
      {"{{define \"d\"}}{{else}}{{end}}", "template \"t\", line 1: unexpected {{else}}"},
      {"{{range .L}}\nx", "template \"t\", line 2: missing {{end}} for {{range}} of line 1"},
      {"{{define \"d\"}}x", "template \"t\", line 1: missing {{end}} for {{define}} of line 1"},
      {"{{block \"b\" .}}x", "template \"t\", line 1: missing {{end}} for {{block}} of line 1"},
      {"x {{.V", "template \"t\", line 1: unclosed action"},
      {"x {{.V }", "template \"t\", line 1: unclosed action"},
      {"{{/* x", "template \"t\", line 1: unclosed comment"},
      {"{{/* x */ }}", "template \"t\", line 1: comment ends before the closing delimiter"},
      {"{{ /* x */}}", "template \"t\", line 1: unexpected \"/*\" in {{ /* x */}}"},
      {"{{if .V}}x{{end}}", "template \"t\", line 1: unknown keyword \"if\" in {{if .V}}"},
      {"{{V}}", "template \"t\", line 1: unknown keyword \"V\" in {{V}}"},
      {"{{}}", "template \"t\", line 1: empty action {{}}"},
      {"{{  }}", "template \"t\", line 1: empty action {{  }}"},
      {"{{-3}}", "template \"t\", line 1: unexpected \"-3\" in {{-3}}"},
      {"{{\"x\"}}", "template \"t\", line 1: unexpected string \"x\" in {{\"x\"}}"},
      {"{{.V.}}", "template \"t\", line 1: unexpected \".V.\" in {{.V.}}"},
      {"{{. V}}", "template \"t\", line 1: unexpected \"V\" in {{. V}}"},
      {"{{.V|x}}", "template \"t\", line 1: unexpected \".V|x\" in {{.V|x}}"},
      {"{{.V .N}}", "template \"t\", line 1: unexpected \".N\" in {{.V .N}}"},
      {"{{$x}}", "template \"t\", line 1: unexpected \"$x\" in {{$x}}"},
      {"{{range}}{{end}}", "template \"t\", line 1: missing value for {{range}}"},
      {"{{range \"x\"}}{{end}}", "template \"t\", line 1: unexpected string \"x\" in {{range \"x\"}}"},
      {"{{range .L .N}}{{end}}", "template \"t\", line 1: unexpected \".N\" in {{range .L .N}}"},
      {"{{end .L}}", "template \"t\", line 1: unexpected \".L\" in {{end .L}}"},
      {"{{template}}", "template \"t\", line 1: missing template name in {{template}}"},
      {"{{template .V}}", "template \"t\", line 1: template name must be a string in {{template .V}}"},
      {"{{template \"x\" . .}}", "template \"t\", line 1: unexpected \".\" in {{template \"x\" . .}}"},
      {"{{template \"x}}", "template \"t\", line 1: unterminated string"},
      {"{{template \"x\ny\"}}", "template \"t\", line 1: unterminated string"},
      {"{{template `x}}", "template \"t\", line 1: unterminated raw string"},
      {"{{template \"a\\qb\"}}",
       "template \"t\", line 1: bad escape in string \"a\\qb\" in {{template \"a\\qb\"}}"},
      {"{{template \"\\x4\"}}",
       "template \"t\", line 1: bad escape in string \"\\x4\" in {{template \"\\x4\"}}"},
      {"{{template \"\"}}", "template \"t\", line 1: empty template name in {{template \"\"}}"},
      {"{{define \"d\" .}}{{end}}", "template \"t\", line 1: unexpected \".\" in {{define \"d\" .}}"},
      {"{{range .L}}{{define \"d\"}}{{end}}{{end}}",
       "template \"t\", line 1: {{define}} inside another action"},
      {"{{range .L}}{{end}}\n{{end}}", "template \"t\", line 2: unexpected {{end}}"},
      {"{{.A}}\n{{.A.}}", "template \"t\", line 2: unexpected \".A.\" in {{.A.}}"},
      {"{{.A}}{{range .L}}\n{{end}}{{end}}", "template \"t\", line 2: unexpected {{end}}"},
  };
  for (const auto& c : kCases) {
    for (ParsePath path : {ParsePath::kFast, ParsePath::kExact}) {
      SCOPED_TRACE(c.Text);
      SCOPED_TRACE(path == ParsePath::kFast ? "fast" : "exact");
      // A new set and new memory for each path keep the two runs independent, so neither can
      // profit from what the other left.
      Set set;
      ParseMemory memory;
      ParseResult r = parse(set, "t", std::string(c.Text), memory, path);
      EXPECT_EQ(r.Status, ParseStatus::kSyntax);
      EXPECT_EQ(r.Message, c.Want);
      // Nothing may be added by a failed parse, not even by the cases whose first actions are well
      // formed.
      EXPECT_EQ(set.size(), 0u);
    }
  }
}

// Finding the end of an action takes more than a search for "}}": strings can contain it, and a
// dash is a trim marker only beside a blank.
TEST(Parse, DelimitersInsideStringsAndWhiteSpaceInsideActions) {
  testing::Probe probe{"v", 0, {}};
  // An empty Want marks text that must fail to parse. In "a-b" the dash is inside a string and
  // trims nothing, while the "-}}" that follows that call removes the blank before "x" and gives
  // "Qx". Trimming covers tabs and line ends too, so the text around the action with markers on
  // both sides closes up to "avb".
  constexpr struct {
    std::string_view Text, Want;
  } kCases[] = {
      {"{{define \"a}}b\"}}A{{end}}{{template \"a}}b\"}}", "A"},
      {"{{define `x\"}}`}}X{{end}}{{template `x\"}}`}}", "X"},
      {"{{\n  .V\n}}", "v"},
      {"{{ range .L }}x{{ else }}e{{ end }}", "e"},
      {"}} and { alone", "}} and { alone"},
      {"{{.V}}{{.V}}", "vv"},
      {"a {{- .V}} b", "av b"},
      {"a {{.V -}} b", "a vb"},
      {"a\n\t {{- .V -}} \r\n b", "avb"},
      {"a{{-.V}}", ""},  // "{{-" without a blank is no marker: the action is "-.V"
      {"{{define \"a-b\"}}Q{{end}}{{template \"a-b\" -}} x", "Qx"},
      {"{{.V}}-{{.V}} -", "v-v -"},
      {"{{.V-}}", ""},  // a dash after no blank ends no action
  };
  // Each text once as it is and once with a plain tail, so that every
  // action is also read where sixteen bytes or more follow it.
  constexpr std::string_view kTail = " and then the text goes on for a while";
  for (const auto& c : kCases) {
    // The tail begins with a blank and is expected back whole. That holds because no case ends in
    // a trim marker; one that did would swallow the blank.
    for (std::string_view tail : {std::string_view(), kTail}) {
      for (ParsePath path : {ParsePath::kFast, ParsePath::kExact}) {
        const std::string text = std::string(c.Text) + std::string(tail);
        SCOPED_TRACE(text);
        SCOPED_TRACE(path == ParsePath::kFast ? "fast" : "exact");
        Set set;
        ParseMemory memory;
        ParseResult parsed = parse(set, "t", text, memory, path);
        // These cases have no text to compare, so the loop leaves before executing.
        if (c.Want.empty()) {
          EXPECT_FALSE(parsed.ok());
          continue;
        }
        ASSERT_TRUE(parsed.ok()) << parsed.Message;
        StringOutput out;
        ExecResult r = execute(set, Value::of(probe), out);
        ASSERT_TRUE(r.ok()) << r.Message;
        EXPECT_EQ(out.text(), std::string(c.Want) + std::string(tail));
      }
    }
  }
}

// The set holds its templates' names itself: the caller's strings may
// change or go once parse returns.
TEST(Parse, TheSetKeepsTheNamesItWasGiven) {
  Set set;
  {
    std::string name = "page.html";
    std::string text = "{{define \"row\"}}{{.Missing}}{{end}}{{template \"row\" .}}";
    // The name is passed as a variable that stays with the caller, while the text is moved in, so
    // the two lines after this can only disturb the name.
    ASSERT_TRUE(parse(set, name, std::move(text)).ok());
    // The new content is too long for the string's old storage, so a view kept from the call would
    // now point at freed or changed bytes. The closing brace then destroys the string as well.
    name.assign("overwritten and longer than any small-string buffer");
  }
  EXPECT_EQ(set.mainName(), "page.html");
  StringOutput out;
  ExecResult r = execute(set, Value(), out);
  // The message needs both names, the defined template's and that of the text it came from.
  // Value() holds nothing to read fields from, which makes the error certain.
  EXPECT_EQ(r.Message,
            "template \"row\" (page.html), line 1: {{.Missing}}: cannot read field \"Missing\" of no value");
}

// Trimming and comment bounds are already applied to an item's Body, and its Offset leads to the
// line where that item starts.
TEST(Lexer, ItemsViewTheInputWithTheirLines) {
  constexpr std::string_view kInput = "a\n{{/* c\n */}}\nb {{- .X -}}\n\nc{{";
  Lexer lexer(kInput);
  constexpr struct {
    ItemKind Kind;
    std::string_view Body;
    std::uint32_t Line;
  } kWant[] = {
      {ItemKind::kText, "a\n", 1},
      {ItemKind::kComment, " c\n ", 2},
      {ItemKind::kText, "\nb", 3},
      {ItemKind::kAction, ".X", 4},
      {ItemKind::kText, "c", 6},
      {ItemKind::kError, "unclosed action", 6},
      {ItemKind::kEnd, "", 6},
  };
  for (const auto& want : kWant) {
    Item item = lexer.next();
    SCOPED_TRACE(want.Body);
    EXPECT_EQ(item.Kind, want.Kind);
    EXPECT_EQ(item.Body, want.Body);
    EXPECT_EQ(lexer.lineOf(item.Offset), want.Line);
  }
}

// Single braces, as style rules hold them, are text; only "{{" opens an
// action, wherever the text puts it, and a "{" as the last byte is text.
TEST(Lexer, OnlyTwoBracesOpenAnAction) {
  // An empty column means that no such item is expected, so the loop skips it. In "{{{.X}}" the
  // first two braces open the action and the third belongs to its body, which gives "{.X". A
  // single brace after an action comes back as text of its own.
  constexpr struct {
    std::string_view Input, Text, Action, After;
  } kCases[] = {
      {"a { b: c } {{.X}}", "a { b: c } ", ".X", ""},
      {"{ {{.X}}{", "{ ", ".X", "{"},
      {"{}{ }{{.X}}", "{}{ }", ".X", ""},
      {"{{{.X}}", "", "{.X", ""},
      {"x{", "x{", "", ""},
      {"{", "{", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Input);
    Lexer lexer(c.Input);
    Item item;
    if (!c.Text.empty()) {  // an action at the start comes first
      item = lexer.next();
      EXPECT_EQ(item.Kind, ItemKind::kText);
      EXPECT_EQ(item.Body, c.Text);
    }
    if (!c.Action.empty()) {
      item = lexer.next();
      EXPECT_EQ(item.Kind, ItemKind::kAction);
      EXPECT_EQ(item.Body, c.Action);
      if (!c.After.empty()) {
        item = lexer.next();
        EXPECT_EQ(item.Kind, ItemKind::kText);
        EXPECT_EQ(item.Body, c.After);
      }
    }
    // Asking for one more item proves that nothing was split off or left over.
    EXPECT_EQ(lexer.next().Kind, ItemKind::kEnd);
  }
}

// Line ends are counted in blocks: runs around the block sizes, and one
// long enough to fill a block's counters, must still give the right line.
TEST(Lexer, LinesCountedAcrossLongRuns) {
  // The sizes lie just below, at and above 16 and 64. The cases with text between the line ends
  // spread them out, so that they fall on changing places within a block.
  constexpr struct {
    std::size_t Lines;
    std::string_view Between;
  } kCases[] = {
      {1, ""}, {15, ""}, {16, ""}, {17, ""}, {63, ""}, {64, ""}, {65, ""},
      {300, ""}, {20000, ""}, {7, "abcdefghijklmnopqrstuvwxyz"}, {500, " x "},
  };
  for (const auto& c : kCases) {
    std::string text;
    for (std::size_t k = 0; k < c.Lines; ++k) text.append(c.Between).push_back('\n');
    // The line end inside this action makes the item after it start one line later than the action
    // itself.
    text += "{{.A\n.B}}{{end}}";
    SCOPED_TRACE(c.Lines);
    Lexer lexer(text);
    EXPECT_EQ(lexer.lineOf(lexer.next().Offset), 1u);
    EXPECT_EQ(lexer.lineOf(lexer.next().Offset), c.Lines + 1);
    EXPECT_EQ(lexer.lineOf(lexer.next().Offset), c.Lines + 2);
  }
}

// An action's names are read up to the byte after its body, its closing
// "}}" or the blank of " -}}": with the action as the input's last bytes,
// against a page no read may touch, every token still comes out whole.
TEST(Lexer, TokensOfAnActionThatEndsTheInputReadNothingPastIt) {
  // Tokens keep their source spelling: a string stays in its quotes with its backslashes, and
  // ".A-b" is one token because a dash does not end a name. The trim marker is not part of the
  // body, so it yields no token.
  constexpr struct {
    std::string_view Input, Tokens;  // the tokens joined by "|"
  } kCases[] = {
      {"{{.Name}}", ".Name"},
      {"{{.A.B}}", ".A.B"},
      {"{{.A.}}", ".A."},
      {"{{.}}", "."},
      {"{{end}}", "end"},
      {"{{range .List -}}", "range|.List"},
      {"{{- .A.Bc -}}", ".A.Bc"},
      {"{{template \"x\\\"y\" .Row}}", "template|\"x\\\"y\"|.Row"},
      {"{{block `b` .}}", "block|`b`|."},
      {"{{.A-b}}", ".A-b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Input);
    const tallycard::testing::GuardedBytes guarded(c.Input);
    Lexer lexer(guarded.view());
    const Item item = lexer.next();
    ASSERT_EQ(item.Kind, ItemKind::kAction);
    std::string tokens;
    std::size_t pos = 0;
    // nextToken moves pos forward and reports the end with a kind of its own, so the loop needs no
    // length check.
    for (Token token = nextToken(item.Body, pos); token.Kind != TokenKind::kEnd;
         token = nextToken(item.Body, pos)) {
      if (!tokens.empty()) tokens += '|';
      tokens += token.Text;
    }
    EXPECT_EQ(tokens, c.Tokens);
    EXPECT_EQ(lexer.next().Kind, ItemKind::kEnd);
  }
}

// A quick action is told from its bytes only when its tokens stand one
// blank apart and "}}" closes it straight after; all else, near misses
// and actions that the input cuts short (its end at a page no read may
// touch) included, is left to the lexer. Each input is read once as it
// is and once with text after it, so that names are also read where
// sixteen bytes or more follow them.
TEST(Lexer, QuickActionsOnlyInTheirPlainestForm) {
  using Kind = QuickAction::Kind;
  // End is the offset just past the closing braces. For "{{.A}}}" it is 6, which leaves the third
  // brace as text, and in the case with "x}}-" it is 24, since the braces inside the string do not
  // close the action. kNone does not mean a syntax error: "{{.A }}" and "{{.A -}}" are valid, only
  // not in the plain form. The long names place the deciding byte, a dash, a dot or a non-ASCII
  // letter, beyond the first sixteen.
  constexpr struct {
    std::string_view Input;
    Kind Want;
    std::string_view Pipe, Callee;
    std::size_t End;
  } kCases[] = {
      {"{{.Name}}", Kind::kField, ".Name", "", 9},
      {"{{.A_1.b2}} x", Kind::kField, ".A_1.b2", "", 11},
      {"{{.}}", Kind::kField, ".", "", 5},
      {"{{.A}}}", Kind::kField, ".A", "", 6},
      {"{{.Abcdefghijklmnopqrstuvwxyz0123456789}}", Kind::kField,
       ".Abcdefghijklmnopqrstuvwxyz0123456789", "", 41},
      {"{{.Abcdefghijklm_op.Q_______________r}}", Kind::kField, ".Abcdefghijklm_op.Q_______________r",
       "", 39},
      {"{{.Abcdefghijklmnopqrstu-x}}", Kind::kNone, "", "", 0},
      {"{{.Abcdefghijklmnopqrstu.}}", Kind::kNone, "", "", 0},
      {"{{.Abcdefghijklmnopqrstu\u00e9}}", Kind::kNone, "", "", 0},
      {"{{end}}", Kind::kEnd, "", "", 7},
      {"{{end}}{{end}}", Kind::kEnd, "", "", 7},
      {"{{range .List}}", Kind::kRange, ".List", "", 15},
      {"{{range .}}x", Kind::kRange, ".", "", 11},
      {"{{template \"a b\"}}", Kind::kTemplate, "", "a b", 18},
      {"{{template \"x}}-\" .A.B}}", Kind::kTemplate, ".A.B", "x}}-", 24},
      {"{{block \"tallycard\" .}}", Kind::kBlock, ".", "tallycard", 23},
      {"{{.A.}}", Kind::kNone, "", "", 0},
      {"{{.A..B}}", Kind::kNone, "", "", 0},
      {"{{..}}", Kind::kNone, "", "", 0},
      {"{{.A-b}}", Kind::kNone, "", "", 0},
      {"{{.A }}", Kind::kNone, "", "", 0},
      {"{{.A -}}", Kind::kNone, "", "", 0},
      {"{{.A\"}}\"}}", Kind::kNone, "", "", 0},
      {"{{- .A}}", Kind::kNone, "", "", 0},
      {"{{ end}}", Kind::kNone, "", "", 0},
      {"{{end }}", Kind::kNone, "", "", 0},
      {"{{endx}}", Kind::kNone, "", "", 0},
      {"{{/* end */}}", Kind::kNone, "", "", 0},
      {"{{range}}", Kind::kNone, "", "", 0},
      {"{{range  .L}}", Kind::kNone, "", "", 0},
      {"{{range .L }}", Kind::kNone, "", "", 0},
      {"{{range .L.}}", Kind::kNone, "", "", 0},
      {"{{range \"x\"}}", Kind::kNone, "", "", 0},
      {"{{ranges .L}}", Kind::kNone, "", "", 0},
      {"{{template \"\"}}", Kind::kNone, "", "", 0},
      {"{{template \"a\\\"b\"}}", Kind::kNone, "", "", 0},
      {"{{template \"a\nb\"}}", Kind::kNone, "", "", 0},
      {"{{template `a`}}", Kind::kNone, "", "", 0},
      {"{{template \"a\" }}", Kind::kNone, "", "", 0},
      {"{{template \"a\" x}}", Kind::kNone, "", "", 0},
      {"{{template \"a\".B}}", Kind::kNone, "", "", 0},
      {"{{template \"a\" .B -}}", Kind::kNone, "", "", 0},
      {"{{template  \"a\"}}", Kind::kNone, "", "", 0},
      {"{{templates \"a\"}}", Kind::kNone, "", "", 0},
      {"{{block \"a\" .B}", Kind::kNone, "", "", 0},
      {"{{block \"a\" .", Kind::kNone, "", "", 0},
      {"{{block \"a\"", Kind::kNone, "", "", 0},
      {"{{block \"a", Kind::kNone, "", "", 0},
      {"{{range .", Kind::kNone, "", "", 0},
      {"{{.A}", Kind::kNone, "", "", 0},
      {"{{.A", Kind::kNone, "", "", 0},
      {"{{.", Kind::kNone, "", "", 0},
      {"{{end}", Kind::kNone, "", "", 0},
      {"{{en", Kind::kNone, "", "", 0},
      {"{{", Kind::kNone, "", "", 0},
  };
  for (const auto& c : kCases) {
    // Without a tail the input ends at the guard page. The tail starts with a blank, so it cannot
    // lengthen a name that was cut short or turn a near miss into a match.
    for (std::string_view tail : {std::string_view(), std::string_view(" and more text after it")}) {
      const std::string input = std::string(c.Input) + std::string(tail);
      SCOPED_TRACE(input);
      const tallycard::testing::GuardedBytes guarded(input);
      const QuickAction quick = quickActionAt(guarded.view(), 0);
      EXPECT_EQ(quick.Type, c.Want);
      // For kNone the other members are not checked, so callers should not count on them.
      if (c.Want == Kind::kNone) continue;
      EXPECT_EQ(quick.Pipe, c.Pipe);
      EXPECT_EQ(quick.Callee, c.Callee);
      EXPECT_EQ(quick.End, c.End);
      // The lexer ends the same action at the same byte.
      Lexer lexer(guarded.view());
      const Item item = lexer.next();
      EXPECT_EQ(item.Kind, ItemKind::kAction);
      // The action starts at offset 0, so the length of its source equals the offset where it
      // ends.
      EXPECT_EQ(item.Source.size(), c.End);
    }
  }
}

// Ranges and blocks nest at most kMaxDepth deep, however they are written.
TEST(Parse, NestingDeeperThanTheLimitFails) {
  // Range and block each appear once in the plain form that quickActionAt accepts and once with an
  // extra blank that it rejects, so the limit has to hold by either route.
  constexpr std::string_view kOpens[] = {"{{range .L}}", "{{ range .L }}", "{{block \"b\" .}}",
                                         "{{block \"b\" . }}"};
  for (std::string_view opener : kOpens) {
    // One depth is the last that passes and the other the first that fails, which would catch a
    // limit that is off by one.
    for (std::size_t depth : {kMaxDepth, kMaxDepth + 1}) {
      std::string text;
      for (std::size_t i = 0; i < depth; ++i) text += opener;
      for (std::size_t i = 0; i < depth; ++i) text += "{{end}}";
      for (ParsePath path : {ParsePath::kFast, ParsePath::kExact}) {
        SCOPED_TRACE(std::string(opener) + " x " + std::to_string(depth));
        SCOPED_TRACE(path == ParsePath::kFast ? "fast" : "exact");
        Set set;
        ParseMemory memory;
        ParseResult r = parse(set, "t", text, memory, path);
        if (depth == kMaxDepth) {
          EXPECT_TRUE(r.ok()) << r.Message;
        } else {
          // The text has no line ends, so the line is 1 at whatever depth the parser gives up.
          EXPECT_EQ(r.Message, "template \"t\", line 1: actions nested too deeply");
        }
      }
    }
  }
}

}  // namespace
}  // namespace tallycard::tmpl
