#include "tmpl/context.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tallycard::tmpl {
namespace {

bool inTag(HtmlState state) {
  switch (state) {
    case HtmlState::kTagName:
    case HtmlState::kTag:
    case HtmlState::kAttrName:
    case HtmlState::kAfterAttrName:
    case HtmlState::kBeforeValue:
    case HtmlState::kValueUnquoted:
    case HtmlState::kValueQuoted:
      return true;
    case HtmlState::kText:
    case HtmlState::kComment:
    case HtmlState::kDeclaration:
    case HtmlState::kCdata:
    case HtmlState::kRawText:
    case HtmlState::kRcData:
    case HtmlState::kPlainText:
      return false;
  }
  return false;
}

struct Scanned {
  Context End;
  std::string Bytes;
  std::string_view Error;
};

using Scanner = std::string_view (*)(Context&, std::string_view, std::vector<std::string_view>&);

Scanned scan(Context start, std::vector<std::string_view> parts, Scanner scanner = scanText) {
  Scanned out{start, {}, {}};
  for (std::string_view part : parts) {
    std::vector<std::string_view> pieces;
    out.Error = scanner(out.End, part, pieces);
    for (std::string_view piece : pieces) out.Bytes += piece;
    if (!out.Error.empty()) break;
  }
  return out;
}

// Markup of every kind the scan tells apart, plain tags and odd ones.
constexpr std::string_view kTexts[] = {
    "<p class=\"a b\" id='c'>x</p>",
    "<a href=\"/x?y#z\" title=plain data-x = \"1\" hidden>link</a >",
    "<a ='x' \"b c=d/>t<br/ >u<br/>v<img src=x/>",
    "<input value = unquoted/ disabled / >after",
    "<svg viewBox=\"0 0 1 1\"><path d='M0'/><g></g></svg>out",
    "<SVG><MATH/></SVG><math><mi>x</mi></math>",
    "<svg/><svg / ><svg x=\"/\"/>deep",
    "<script type=\"a\">if (a < b) {}</script>after",
    "<TITLE lang=en>t &amp; <b></TITLE>text<textarea>a<b></textarea >",
    "<style media=\"x>y\">p{}</style><xmp>z</xmp>",
    "<averyveryverylongname attr=1><abcdefghijklm x>y</averyveryverylongname>",
    "<a onclick=\"f()\" style='c:d' srcdoc=\"<p>\" xlink:href=\"u\">e</a>",
    "<p\tclass\n=\r\"x\"\f>tabs</p>",
    "<plaintext x=1>everything <b> after",
    "<a b=\"c\"d=e f>g</a><a/b>h</a><a b = \"x>y\" c = 'd>e'>f",
    // Inside a value, "<" and comments are text; misread as markup they
    // would change the bytes.
    "<a b = \"x>1<2<!--c-->\" d\n=\n'e>f'>g",
    "<div>\n  <span class=\"x\">1</span>\n</div>< b>c<!-- d --><!e>f<?g>",
    // Values that actions cut, as in the score card, and names of every
    // kind around them.
    "<div class=\"flex\" style=\"--c: 1\">\n  <img SRC=\"/i/x.svg?q#f\" alt=\"\" class=\"pr-2\">\n</div>",
    "<svg><a xlink:href='u:/v' onclick=\"x\"></a></svg><p data-averyverylongname=\"v\" ONX='y'>",
    // Tag names past the sixteen bytes the fast reading looks at from a
    // "<", names with quotes or control bytes in them, and runs of blanks.
    "<blockquotelongername id=\"x\">q</blockquotelongername><a\x01" "b>c</a\x01" "b><p\"q=\"r\">s",
    "<p  a=\"1\"  b='c' >z</p ><br >< /p><input disabled><input disabled class=\"x\"><i\tj=\"k\">",
    // Comments that close early or late, and title and style content up to
    // end tags of every form.
    "<!-->a<!--->b<!-- -- >c-->d<!--x--y-->e<!DOCTYPE html><!>f<!-",
    "<title>a</title ><style>p{}</stylex></style\t>x<textarea>y</textareax></textarea/>z",
    // A name that a "/" ends is still the attribute being read when a blank
    // and ">" close the tag: closing must leave no trace of its kind.
    "<a href/ >x<img src/\t>y<p style/ \n>z",
    // Bytes that the fast reading's looks mark though they end no name:
    // "<", "?" and bytes from 0x80 in tag and attribute names.
    "<a\xc3\xa9 b?c=\"d\" e<f='g' h\x80=\"i\">j</a\xc3\xa9><p?q>r</p?q><s<t u=\"v\">",
};

// A tag that ends in its own text is read in one go; one cut by the end of
// a text is read state by state. Both must agree: every cut inside a tag
// leaves the same bytes and the same context as the uncut text.
TEST(ScanText, TagsReadWholeMatchTagsReadAcrossTexts) {
  for (std::string_view text : kTexts) {
    SCOPED_TRACE(text);
    const Scanned whole = scan(Context{}, {text});
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
      // Only cuts inside a tag keep the text's meaning: elsewhere a "<" at
      // the end of a text begins nothing.
      Context prefix;
      std::vector<std::string_view> ignored;
      if (!scanText(prefix, text.substr(0, cut), ignored).empty() || !inTag(prefix.State)) {
        continue;
      }
      SCOPED_TRACE(cut);
      const Scanned parts = scan(Context{}, {text.substr(0, cut), text.substr(cut)});
      EXPECT_EQ(parts.Error, whole.Error);
      EXPECT_EQ(parts.Bytes, whole.Bytes);
      EXPECT_TRUE(parts.End == whole.End);
    }
  }
}

// The fast paths for plain tags against the exact reading, state by state:
// the same bytes, context and error for every text cut anywhere into two
// or three (fuzz/html_scan_fuzz.cpp does the same on random markup).
TEST(ScanText, FastPathsMatchTheExactReading) {
  for (std::string_view text : kTexts) {
    SCOPED_TRACE(text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      for (std::size_t second = cut; second <= text.size(); second += 3) {
        SCOPED_TRACE(testing::Message() << cut << " " << second);
        const std::vector<std::string_view> parts = {
            text.substr(0, cut), text.substr(cut, second - cut), text.substr(second)};
        const Scanned fast = scan(Context{}, parts);
        const Scanned exact = scan(Context{}, parts, scanTextExact);
        ASSERT_EQ(fast.Error, exact.Error);
        ASSERT_EQ(fast.Bytes, exact.Bytes);
        ASSERT_TRUE(fast.End == exact.End);
      }
    }
  }
}

TEST(ScanText, ContextAfterWholeTags) {
  constexpr struct {
    std::string_view Text;
    HtmlState State;
    Element Tag;
    std::uint16_t Foreign;
    std::string_view Bytes;
  } kCases[] = {
      {"<p class=\"a\">x", HtmlState::kText, Element::kOther, 0, "<p class=\"a\">x"},
      {"<ScRiPt src=\"a\">", HtmlState::kRawText, Element::kScript, 0, "<ScRiPt src=\"a\">"},
      {"<textarea name=t>", HtmlState::kRcData, Element::kTextarea, 0, "<textarea name=t>"},
      {"<svg><g/>", HtmlState::kText, Element::kOther, 1, "<svg><g/>"},
      {"<svg/>", HtmlState::kText, Element::kOther, 0, "<svg/>"},
      {"<svg a=b/>", HtmlState::kText, Element::kOther, 1, "<svg a=b/>"},
      {"<svg></svg>", HtmlState::kText, Element::kOther, 0, "<svg></svg>"},
      {"<a <b>", HtmlState::kText, Element::kOther, 0, "<a <b>"},
      {"<a href=\"x", HtmlState::kValueQuoted, Element::kOther, 0, "<a href=\"x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Text);
    const Scanned got = scan(Context{}, {c.Text});
    EXPECT_TRUE(got.Error.empty());
    EXPECT_EQ(got.End.State, c.State);
    EXPECT_EQ(got.End.Tag, c.Tag);
    EXPECT_EQ(got.End.Foreign, c.Foreign);
    EXPECT_EQ(got.Bytes, c.Bytes);
  }
}

// Each element with content of its own, named in mixed case, against
// names that share its length and first letter (or its neighbour's, for
// the two that share both) but name no element.
TEST(ScanText, ElementsByNameInAnyCase) {
  constexpr struct {
    std::string_view Text;
    HtmlState State;
    Element Tag;
    std::uint16_t Foreign;
  } kCases[] = {
      {"<sCRIPT>", HtmlState::kRawText, Element::kScript, 0},
      {"<Style>", HtmlState::kRawText, Element::kStyle, 0},
      {"<TEXTAREA>", HtmlState::kRcData, Element::kTextarea, 0},
      {"<tItLe>", HtmlState::kRcData, Element::kTitle, 0},
      {"<Xmp>", HtmlState::kRawText, Element::kXmp, 0},
      {"<IFrame>", HtmlState::kRawText, Element::kIframe, 0},
      {"<noEmbed>", HtmlState::kRawText, Element::kNoembed, 0},
      {"<NoFrames>", HtmlState::kRawText, Element::kNoframes, 0},
      {"<NOSCRIPT>", HtmlState::kRawText, Element::kNoscript, 0},
      {"<PlainText>", HtmlState::kPlainText, Element::kPlaintext, 0},
      {"<SVG>", HtmlState::kText, Element::kOther, 1},
      {"<Math>", HtmlState::kText, Element::kOther, 1},
      {"<scripp>", HtmlState::kText, Element::kOther, 0},
      {"<styla>", HtmlState::kText, Element::kOther, 0},
      {"<stylx>", HtmlState::kText, Element::kOther, 0},
      {"<titla>", HtmlState::kText, Element::kOther, 0},
      {"<noframet>", HtmlState::kText, Element::kOther, 0},
      {"<noscripz>", HtmlState::kText, Element::kOther, 0},
      {"<nosframes>", HtmlState::kText, Element::kOther, 0},
      {"<svh>", HtmlState::kText, Element::kOther, 0},
      {"<xml>", HtmlState::kText, Element::kOther, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Text);
    for (const Scanner scanner : {scanText, scanTextExact}) {
      const Scanned got = scan(Context{}, {c.Text}, scanner);
      EXPECT_TRUE(got.Error.empty());
      EXPECT_EQ(got.End.State, c.State);
      EXPECT_EQ(got.End.Tag, c.Tag);
      EXPECT_EQ(got.End.Foreign, c.Foreign);
    }
  }
}

}  // namespace
}  // namespace tallycard::tmpl
