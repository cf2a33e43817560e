/*
 * Checks, mostly by tables of inputs with their wanted results, the functions that make a value
 * fit for HTML text, a CSS value or a URL. escapeHtml, normaliseUrl and escapeQueryComponent write
 * to an Output and are read back through collect; filterCss returns its result and takes a scratch
 * string, and safeUrlScheme just answers yes or no. The later tests go through escapeValue, which
 * picks the treatment from an Escaper, and hold it against escapeValueExact. A refused value is
 * replaced as a whole by a fixed text, not trimmed. Tests share no state, so their order is free.
 */
#include "tmpl/escaper.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tallycard::tmpl {
namespace {

using namespace std::string_view_literals;

// Takes any callable with the (input, Output&) shape. The output is new on each call, so text from
// one case cannot run into the next, and the result is returned as a string of its own because the
// output ends with the call.
template <class Escape>
std::string collect(Escape escape, std::string_view input) {
  StringOutput out;
  escape(input, out);
  return out.text();
}

// The seven are the two angle brackets, both quotes, the ampersand, the plus sign and NUL. The
// first six become character references; NUL becomes the three UTF-8 bytes of U+FFFD.
TEST(EscapeHtml, ReplacesTheSevenSpecialBytesOnly) {
  // The input holding a NUL needs the sv suffix: a view made from a plain literal would stop at
  // the NUL and test just "a". The split literals end a hex escape before a letter such as "b" or
  // "e", which would otherwise be read as one more hex digit.
  constexpr struct {
    std::string_view Name, Input, Want;
  } kCases[] = {
      {"plain", "Reaction 80", "Reaction 80"},
      {"empty", "", ""},
      {"tag", "</script><b>", "&lt;/script&gt;&lt;b&gt;"},
      {"quotes", "\"a\" 'b'", "&#34;a&#34; &#39;b&#39;"},
      {"amp and plus", "a&b+c", "a&amp;b&#43;c"},
      {"nul", "a\0b"sv, "a\xEF\xBF\xBD" "b"},
      {"utf-8 untouched", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"only specials", "<>", "&lt;&gt;"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(collect(escapeHtml, c.Input), c.Want);
  }
}

// The order matters: "\3c" holds no "<" until it is decoded, so a check of the raw bytes would let
// it through. An escape takes up to six hex digits and swallows one blank after them, CRLF
// counting as one. So "\0000410" is 000041, an "A", followed by a plain "0", and "\65 xpression"
// becomes "expression" and is refused. The word check ignores case and also sees through the blank
// in "expr ession".
TEST(FilterCss, DecodesEscapesThenRefusesWhatCouldLeaveTheValue) {
  constexpr struct {
    std::string_view Name, Input, Want;
  } kCases[] = {
      {"hsl triple", "0deg 100% 67%", "0deg 100% 67%"},
      {"colour word", "red", "red"},
      {"one hyphen", "-webkit-box", "-webkit-box"},
      {"hex escape", "\\41 BC", "ABC"},
      {"hex escape, crlf after", "\\41\r\nB", "AB"},
      {"six digits at most", "\\0000410", "A0"},
      {"other char escaped", "\\q", "q"},
      {"non-ascii code point", "\\e9", "\xC3\xA9"},
      {"beyond unicode", "\\110000", "\xEF\xBF\xBD"},
      {"surrogate", "\\D800", "\xEF\xBF\xBD"},
      {"expression", "expression(alert(1))", "ZgotmplZ"},
      {"expression, no parens", "Expression", "ZgotmplZ"},
      {"expression escaped", "\\65xpression", "ZgotmplZ"},
      {"expression escaped with blank", "\\65 xpression", "ZgotmplZ"},
      {"expression escaped inside", "e\\78pr\\45ssion", "ZgotmplZ"},
      {"expression split by blank", "expr ession", "ZgotmplZ"},
      {"mozbinding", "MozBinding", "ZgotmplZ"},
      {"two hyphens", "a--b", "ZgotmplZ"},
      {"two hyphens escaped", "-\\2d", "ZgotmplZ"},
      {"semicolon", "red; background: blue", "ZgotmplZ"},
      {"url", "url(x)", "ZgotmplZ"},
      {"end tag", "</style>", "ZgotmplZ"},
      {"escaped lt", "\\3c", "ZgotmplZ"},
      {"escaped quote", "\\22", "ZgotmplZ"},
      {"escaped backslash", "\\5c", "ZgotmplZ"},
      {"trailing backslash", "red\\", "ZgotmplZ"},
      {"nul", "a\0b"sv, "ZgotmplZ"},
      {"at rule", "@import", "ZgotmplZ"},
      {"brace", "a}b", "ZgotmplZ"},
      {"bracket", "a[b", "ZgotmplZ"},
      {"backquote", "a`b", "ZgotmplZ"},
      {"single quote", "a'b", "ZgotmplZ"},
      {"slash", "a/b", "ZgotmplZ"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    std::string scratch;
    EXPECT_EQ(filterCss(c.Input, scratch), c.Want);
  }
}

// The part before the first colon counts as a scheme unless a "/" comes earlier, and must then
// equal http, https or mailto in any case. A matching start is not enough, as "httpx:x" shows, and
// an empty scheme or one with a leading blank is refused.
TEST(SafeUrlScheme, AllowsOnlyWebAndMailSchemes) {
  constexpr struct {
    std::string_view Input;
    bool Want;
  } kCases[] = {
      {"http://a.example/", true},
      {"HTTPS://a.example/", true},
      {"MailTo:a@b.example", true},
      {"/static/public/images/icon-reaction.svg", true},
      {"no colon at all", true},
      {"/a/b:c", true},   // a "/" before the colon: a path, no scheme
      {"a/b:c", true},
      {"?q=a:b", false},  // no "/" before the colon: taken as a scheme
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {" javascript:x", false},
      {"data:text/html,x", false},
      {"vbscript:x", false},
      {":x", false},
      {"httpx:x", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Input);
    EXPECT_EQ(safeUrlScheme(c.Input), c.Want);
  }
}

// The result is ready for an HTML attribute too: "&" and "+" stay in the URL but are written as
// character references. A "%" is kept just when two hex digits follow, so in "%zz%4" both become
// "%25", the second because the text ends after one digit. New escapes use lower-case hex, while a
// valid one already there keeps its case.
TEST(NormaliseUrl, PercentEncodesBytesOutsideTheUrlAlphabet) {
  constexpr struct {
    std::string_view Name, Input, Want;
  } kCases[] = {
      {"icon path", "/static/public/images/icon-reaction.svg",
       "/static/public/images/icon-reaction.svg"},
      {"reserved kept", "!#$*,/:;=?@[]-._~", "!#$*,/:;=?@[]-._~"},
      {"blank", "a b", "a%20b"},
      {"quote and parens", "\"'()", "%22%27%28%29"},
      {"tag characters", "<>", "%3c%3e"},
      {"valid escape kept", "%41%2f", "%41%2f"},
      {"bare percent", "100%", "100%25"},
      {"bad escape", "%zz%4", "%25zz%254"},
      {"non-ascii bytes", "\xC3\xA9", "%c3%a9"},
      {"amp and plus then html", "a&b+c", "a&amp;b&#43;c"},
      {"nul", "a\0b"sv, "a%00b"},
      {"breakout attempt", "\" onerror=\"alert(1)", "%22%20onerror=%22alert%281%29"},
      {"long path, plain but for the ranges' gaps", "/static/public/images/icon_a~b!c.svg",
       "/static/public/images/icon_a~b!c.svg"},
      {"long path, last byte encoded", "/static/public/images/icon-reaction.sv\xC3",
       "/static/public/images/icon-reaction.sv%c3"},
      {"long path, valid escape", "/static/public/images/icon%2Dreaction.svg",
       "/static/public/images/icon%2Dreaction.svg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(collect(normaliseUrl, c.Input), c.Want);
  }
}

// Unlike normaliseUrl, this encodes the URL's own delimiters as well, so a value cannot end its
// parameter or start another: "&" gives "%26", not "&amp;", and "+" gives "%2b".
TEST(EscapeQueryComponent, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(collect(escapeQueryComponent, "a-b.c_d~e"), "a-b.c_d~e");
  EXPECT_EQ(collect(escapeQueryComponent, "a b&c=d#e/f?g+h%"),
            "a%20b%26c%3dd%23e%2ff%3fg%2bh%25");
  EXPECT_EQ(collect(escapeQueryComponent, "\"><\xC3\xA9"), "%22%3e%3c%c3%a9");
}

// The escapers pass over plain bytes several at a time: a byte to replace
// must be found at any offset of a value of any length, and a plain value
// must come out whole.
TEST(Escapers, FindTheByteToReplaceWhereverItLies) {
  // No CSS hazard letter; long enough for the escapers' sixteen-byte looks
  // and the overlapping last one.
  constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwy0123456789ABCDEFGHIJ";
  // The three escapers share one signature, so plain function pointers let a single loop drive
  // them all. filterCss has another shape and is checked apart.
  constexpr struct {
    std::string_view Name;
    void (*Escape)(std::string_view, Output&);
    std::string_view Special, Want;
  } kCases[] = {
      {"html", escapeHtml, "<", "&lt;"},
      {"url", normaliseUrl, " ", "%20"},
      {"url ampersand", normaliseUrl, "&", "&amp;"},
      {"query", escapeQueryComponent, "/", "%2f"},
  };
  for (std::size_t size = 0; size <= kPlain.size(); ++size) {
    const std::string_view plain = kPlain.substr(0, size);
    // One scratch string serves every filterCss call of this size, so leftovers of an earlier
    // value must not show in a later result.
    std::string scratch;
    EXPECT_EQ(filterCss(plain, scratch), plain);
    for (const auto& c : kCases) EXPECT_EQ(collect(c.Escape, plain), plain) << c.Name;
    for (std::size_t at = 0; at <= size; ++at) {
      // The special byte is inserted, not swapped in: with size 3 and at 1, "a" and "bc" give
      // "a<bc", wanted as "a&lt;bc". When at equals size, it comes last.
      const std::string before(kPlain.data(), at), after(kPlain.data() + at, size - at);
      SCOPED_TRACE(before + "|" + after);
      EXPECT_EQ(filterCss(before + "-" + after, scratch), before + "-" + after);
      // With at 15 the two hyphens lie at offsets 15 and 16, on either side of a sixteen-byte
      // boundary, and the pair must still be seen.
      EXPECT_EQ(filterCss(before + "--" + after, scratch), kFiltered);
      for (const auto& c : kCases) {
        EXPECT_EQ(collect(c.Escape, before + std::string(c.Special) + after),
                  before + std::string(c.Want) + after)
            << c.Name;
      }
    }
  }
}

// Execution writes integers without escaping them on this ground.
TEST(EscapeValue, EveryTreatmentKeepsAnIntegersDecimalForm) {
  for (Escaper how : {Escaper::kHtml, Escaper::kCss, Escaper::kUrlFilter, Escaper::kUrlPath,
                      Escaper::kUrlQuery}) {
    StringOutput out;
    // The minus sign and all ten digits occur here, so every byte a decimal integer can contain
    // goes through each treatment.
    escapeValue(how, "-1234567890", out);
    EXPECT_EQ(out.text(), "-1234567890") << static_cast<int>(how);
  }
}

TEST(EscapeValue, UrlFilterReplacesTheWholeValue) {
  StringOutput out;
  escapeValue(Escaper::kUrlFilter, "javascript:alert(1)", out);
  EXPECT_EQ(out.text(), "#ZgotmplZ");
  StringOutput path;
  // kUrlPath encodes the parentheses but leaves the scheme alone; refusing a scheme is the work of
  // kUrlFilter.
  escapeValue(Escaper::kUrlPath, "javascript:alert(1)", path);
  EXPECT_EQ(path.text(), "javascript:alert%281%29");
  StringOutput css;
  // The "&" passes the CSS filter and is then escaped for HTML, so kCss does both steps.
  escapeValue(Escaper::kCss, "a&b", css);
  EXPECT_EQ(css.text(), "a&amp;b");
}

// A value with nothing to escape is written after one look; next to it,
// values that look plain but one step must still change, each as the
// byte-by-byte treatment writes it.
TEST(EscapeValue, LooksForPlainValuesAgreeWithTheByteLoops) {
  // In "javascript:alert//plainbytes" no byte needs encoding and the slashes come after the colon,
  // so the scheme check alone can refuse it. Under kUrlPath the same text comes out unchanged.
  // "1px 2ex" has letters of a hazard word without the word and must pass.
  constexpr struct {
    std::string_view Name;
    Escaper How;
    std::string_view Input, Want;
  } kCases[] = {
      {"text name", Escaper::kHtml, "Reaction", "Reaction"},
      {"text special last", Escaper::kHtml, "Reaction>", "Reaction&gt;"},
      {"style colour", Escaper::kCss, "0deg 100% 67%", "0deg 100% 67%"},
      {"style hazard letter", Escaper::kCss, "1px 2ex", "1px 2ex"},
      {"style hazard word", Escaper::kCss, "Expression 1", kFiltered},
      {"style dash", Escaper::kCss, "a-b", "a-b"},
      {"style double dash", Escaper::kCss, "a--b", kFiltered},
      {"style plus", Escaper::kCss, "1 + 2", "1 &#43; 2"},
      {"style escape", Escaper::kCss, "\\31 0", "10"},
      {"long scheme of plain bytes", Escaper::kUrlFilter, "javascript:alert//plainbytes",
       "#ZgotmplZ"},
      {"long plain path", Escaper::kUrlFilter, "/static/public/images/icon-memory.svg",
       "/static/public/images/icon-memory.svg"},
      {"scheme-like path kept as a path", Escaper::kUrlPath, "javascript:alert//plainbytes",
       "javascript:alert//plainbytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    StringOutput fast, exact;
    escapeValue(c.How, c.Input, fast);
    escapeValueExact(c.How, c.Input, exact);
    // Both results are compared with the wanted text rather than with each other, so an error
    // common to both ways still fails.
    EXPECT_EQ(fast.text(), c.Want);
    EXPECT_EQ(exact.text(), c.Want);
  }
}

// An empty piece means something to an output (the response's first one
// sets its status): an empty value writes no piece, whatever the way.
TEST(EscapeValue, AnEmptyValueWritesNoPiece) {
  class CountingOutput : public Output {
   public:
    int Pieces = 0;

   protected:
    // Counts calls whatever their length, since an empty piece would leave no trace in collected
    // text.
    void overflow(std::string_view) override { ++Pieces; }
  };
  for (Escaper how : {Escaper::kHtml, Escaper::kCss, Escaper::kUrlFilter, Escaper::kUrlPath,
                      Escaper::kUrlQuery}) {
    CountingOutput fast, exact;
    escapeValue(how, "", fast);
    escapeValueExact(how, "", exact);
    EXPECT_EQ(fast.Pieces, 0) << static_cast<int>(how);
    EXPECT_EQ(exact.Pieces, 0) << static_cast<int>(how);
  }
}

}  // namespace
}  // namespace tallycard::tmpl
