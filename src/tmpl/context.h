#pragma once
// Where in the HTML a byte of template text, or an action, stands. The
// tracker reads template text byte by byte the way a browser tokenises
// it (tags, attributes, quoted values, comments, markup declarations,
// elements whose content is raw text, svg and math content) and yields
// the bytes that go to the page: HTML comments dropped, a "<" that begins
// no tag written as "&lt;", everything else unchanged.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tallycard::tmpl {

enum class HtmlState : std::uint8_t {
  kText,
  kTagName,        // after "<" or "</" and a letter
  kTag,            // inside a tag, where an attribute name may begin
  kAttrName,
  kAfterAttrName,  // a blank after the name; "=" may follow
  kBeforeValue,    // after "="
  kValueUnquoted,
  kValueQuoted,    // Quote holds the delimiter
  kComment,        // "<!--" up to the next "-->": dropped
  kDeclaration,    // "<!" or "<?" up to ">": the doctype and the like
  kCdata,          // "<![CDATA[" in svg or math, up to "]]>"
  kRawText,        // content of script, style, xmp, iframe, noembed, noframes, noscript
  kRcData,         // content of title and textarea: text, but no tags
  kPlainText,      // everything after <plaintext>
};

enum class AttrKind : std::uint8_t {
  kPlain,
  kUrl,     // src, href and the other attributes that hold one address
  kCss,     // style
  kScript,  // on...: event handlers
  kSrcdoc,  // a whole document in an attribute
};

enum class UrlPart : std::uint8_t {
  kScheme,  // nothing yet that ends a scheme (":", "/", "?", "#")
  kPath,
  kQuery,   // after "?" or "#"
};

enum class Element : std::uint8_t {
  kOther,
  kScript,
  kStyle,
  kTextarea,
  kTitle,
  kXmp,
  kIframe,
  kNoembed,
  kNoframes,
  kNoscript,
  kPlaintext,
  kSvg,
  kMath,
};

struct Context {
  HtmlState State = HtmlState::kText;
  AttrKind Attr = AttrKind::kPlain;  // of the attribute being read
  UrlPart Url = UrlPart::kScheme;
  Element Tag = Element::kOther;  // of the tag, or of the raw content
  char Quote = 0;
  bool EndTag = false;
  bool Slash = false;          // "/" just read: a ">" now closes a self-closing tag
  bool NameOverflow = false;   // the name is longer than Name holds
  std::uint8_t NameLength = 0;
  std::uint8_t Unused = 0;     // fills what would be padding: see operator==
  std::uint16_t Foreign = 0;   // depth of open svg and math elements
  std::array<char, 12> Name{};  // the tag or attribute name being read, in lower case

  // Member by member, as the bytes hold them all: three loads a side
  // rather than a test per member.
  bool operator==(const Context& other) const {
    return std::memcmp(this, &other, sizeof(Context)) == 0;
  }
};

static_assert(std::has_unique_object_representations_v<Context>,
              "Context's bytes must be its members alone for operator==");

// Reads `text` from `context`, moves `context` to where the text ends and
// appends the bytes for the page to `pieces` (views of `text` or of
// constants). Returns an empty view, or what cannot be tracked.
std::string_view scanText(Context& context, std::string_view text,
                          std::vector<std::string_view>& pieces);

// The same, read state by state and byte by byte without the fast paths
// for plain tags that scanText takes: what those must agree with, on
// every text and wherever it is cut (fuzz/html_scan_fuzz.cpp).
std::string_view scanTextExact(Context& context, std::string_view text,
                               std::vector<std::string_view>& pieces);

enum class Escaper : std::uint8_t {
  kHtml,       // HTML text, quoted plain attributes, title, textarea
  kCss,        // CSS filter, then HTML escaping
  kUrlFilter,  // URL filter, normalisation, HTML escaping
  kUrlPath,    // normalisation, HTML escaping
  kUrlQuery,   // query component encoding
};

struct Placement {
  bool Placed = false;
  Escaper How = Escaper::kHtml;
  std::string_view Where;  // when not placed: the context, as an error names it
};

// How an action's value is escaped here, or that it cannot be placed.
Placement placeAction(const Context& context);

// Empty when a template may end here; otherwise the context it ends in.
std::string_view unfinished(const Context& context);

}  // namespace tallycard::tmpl
