#include "tmpl/context.h"

#include "tmpl/chars.h"
#include "text/ascii.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace tallycard::tmpl {
namespace {

constexpr std::string_view kLessThan = "&lt;";

// Byte classes for the exact reading's loops over names and values in
// tags.
enum : std::uint8_t {
  kEndsTagName = 1,   // a blank, "/" or ">"
  kEndsAttrName = 2,  // a blank, "/", "=" or ">"
  kEndsUnquoted = 4,  // a blank or ">"
};

constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned char blank : {' ', '\t', '\n', '\f', '\r'}) {
    classes[blank] = kEndsTagName | kEndsAttrName | kEndsUnquoted;
  }
  classes['/'] = kEndsTagName | kEndsAttrName;
  classes['>'] = kEndsTagName | kEndsAttrName | kEndsUnquoted;
  classes['='] = kEndsAttrName;
  return classes;
}();

bool is(char c, std::uint8_t byteClass) {
  return (kClasses[static_cast<unsigned char>(c)] & byteClass) != 0;
}

constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

using text::toLower;

struct NamedElement {
  std::string_view Name;
  Element Kind;
};

constexpr NamedElement kElements[] = {
    {"script", Element::kScript},     {"style", Element::kStyle},
    {"textarea", Element::kTextarea}, {"title", Element::kTitle},
    {"xmp", Element::kXmp},           {"iframe", Element::kIframe},
    {"noembed", Element::kNoembed},   {"noframes", Element::kNoframes},
    {"noscript", Element::kNoscript}, {"plaintext", Element::kPlaintext},
    {"svg", Element::kSvg},           {"math", Element::kMath},
};

// kElements lists the elements in the order of Element, after kOther.
static_assert([] {
  for (std::size_t k = 0; k < std::size(kElements); ++k) {
    if (static_cast<std::size_t>(kElements[k].Kind) != k + 1) return false;
  }
  return true;
}());

std::string_view elementName(Element element) {
  const auto index = static_cast<std::size_t>(element);
  return index == 0 ? std::string_view{} : kElements[index - 1].Name;
}

std::string_view nameOf(const Context& c) { return {c.Name.data(), c.NameLength}; }

void resetName(Context& c) {
  c.Name.fill(0);
  c.NameLength = 0;
  c.NameOverflow = false;
}

void appendName(Context& c, char ch) {
  if (c.NameLength < c.Name.size()) {
    c.Name[c.NameLength++] = toLower(ch);
  } else {
    c.NameOverflow = true;
  }
}

// appendName for each byte of `text` from `from`, up to the first byte of
// `ends`; returns where the run stops. Finds the run's end first, so the
// copy is a plain loop over what fits.
std::size_t appendNameRun(Context& c, std::string_view text, std::size_t from,
                          std::uint8_t ends) {
  std::size_t end = from;
  while (end < text.size() && !is(text[end], ends)) ++end;
  const std::size_t room = c.Name.size() - c.NameLength;
  const std::size_t count = std::min(end - from, room);
  char* to = c.Name.data() + c.NameLength;
  for (std::size_t k = 0; k < count; ++k) to[k] = toLower(text[from + k]);
  c.NameLength = static_cast<std::uint8_t>(c.NameLength + count);
  if (end - from > count) c.NameOverflow = true;
  return end;
}

// For each byte, the name lengths of kElements that begin with it in
// either letter case, and those that end with it, as bits: nearly every
// tag of a page is none of those elements, and its first and last letters
// and its length tell most of them apart at once.
struct ElementLetters {
  std::array<std::uint16_t, 256> First{};
  std::array<std::uint16_t, 256> Last{};
};

constexpr ElementLetters kElementLetters = [] {
  ElementLetters letters;
  for (const auto& e : kElements) {
    const auto length = std::uint16_t(1u << e.Name.size());
    for (const char letter : {e.Name.front(), static_cast<char>(e.Name.front() - 'a' + 'A')}) {
      letters.First[static_cast<unsigned char>(letter)] |= length;
    }
    for (const char letter : {e.Name.back(), static_cast<char>(e.Name.back() - 'a' + 'A')}) {
      letters.Last[static_cast<unsigned char>(letter)] |= length;
    }
  }
  return letters;
}();

// mayNameElement for a name of 1 to 15 bytes, as the marks of one look
// give it: the tables alone.
[[gnu::always_inline]] inline bool mayNameElementOfLook(std::string_view name) {
  const unsigned lengths = kElementLetters.First[static_cast<unsigned char>(name.front())] &
                           kElementLetters.Last[static_cast<unsigned char>(name.back())];
  return ((lengths >> name.size()) & 1u) != 0;
}

// False when `name` names none of kElements, in any letter case; true when
// it may.
[[gnu::always_inline]] inline bool mayNameElement(std::string_view name) {
  if (name.size() - 1 >= 15) return false;  // empty, or longer than any
  return mayNameElementOfLook(name);
}

// The element a tag name names, in any letter case.
Element elementNamed(std::string_view name) {
  if (!mayNameElement(name)) return Element::kOther;
  for (const auto& e : kElements) {
    if (equalsLowerLetters(name, e.Name)) return e.Kind;
  }
  return Element::kOther;
}

void finishTagName(Context& c) {
  c.Tag = c.NameOverflow ? Element::kOther : elementNamed(nameOf(c));
  resetName(c);
  c.State = HtmlState::kTag;
}

// Whether a lower-case attribute name (past any prefix) holds one address.
bool isUrlAttribute(std::string_view name) {
  switch (name.size()) {
    case 3:
      return name == "src";
    case 4:
      return name == "href" || name == "cite" || name == "data" || name == "icon" ||
             name == "ping";
    case 5:
      return name == "xmlns";
    case 6:
      return name == "action" || name == "poster" || name == "srcset" || name == "usemap";
    case 7:
      return name == "archive" || name == "classid" || name == "profile";
    case 8:
      return name == "codebase" || name == "longdesc" || name == "manifest";
    case 10:
      return name == "background" || name == "formaction";
  }
  return false;
}

// The kind of the attribute named `name` (in lower case, at most the
// first Context::Name bytes of it; `overflow` when it was longer).
AttrKind attrKindOf(std::string_view name, bool overflow) {
  if (name.starts_with("on")) return AttrKind::kScript;
  if (overflow) return AttrKind::kPlain;
  // "xlink:href" is an address like "href".
  std::string_view local = name.substr(name.find_last_of(':') + 1);
  if (local == "style") return AttrKind::kCss;
  if (local == "srcdoc") return AttrKind::kSrcdoc;
  if (isUrlAttribute(local)) return AttrKind::kUrl;
  return AttrKind::kPlain;
}

void finishAttrName(Context& c) {
  const AttrKind kind = attrKindOf(nameOf(c), c.NameOverflow);
  resetName(c);
  c.Attr = kind;
}

// The same for a name as written, in any letter case.
AttrKind attrKindOfWritten(std::string_view written) {
  std::array<char, sizeof(Context::Name)> lower{};
  const std::size_t count = std::min(written.size(), lower.size());
  for (std::size_t k = 0; k < count; ++k) lower[k] = toLower(written[k]);
  return attrKindOf({lower.data(), count}, written.size() > lower.size());
}

// Where a quoted address value stands after `value`, read from `part`.
UrlPart urlPartAfter(UrlPart part, std::string_view value) {
  for (std::size_t j = 0; j < value.size() && part != UrlPart::kQuery; ++j) {
    const char u = value[j];
    if (u == '?' || u == '#') {
      part = UrlPart::kQuery;
    } else if (u == ':' || u == '/') {
      part = UrlPart::kPath;
    }
  }
  return part;
}

// A quoted value's closing quote: the tag goes on.
void leaveValue(Context& c) {
  c.State = HtmlState::kTag;
  c.Attr = AttrKind::kPlain;
  c.Url = UrlPart::kScheme;
  c.Quote = 0;
}

// ">" of a tag: where the content that follows stands.
std::string_view closeTag(Context& c) {
  const bool selfClosing = c.Slash;
  c.Slash = false;
  c.Attr = AttrKind::kPlain;
  c.State = HtmlState::kText;
  if (c.EndTag) {
    c.EndTag = false;
    if ((c.Tag == Element::kSvg || c.Tag == Element::kMath) && c.Foreign > 0) --c.Foreign;
    c.Tag = Element::kOther;
    return {};
  }
  switch (c.Tag) {
    case Element::kSvg:
    case Element::kMath:
      if (!selfClosing) {
        if (c.Foreign == UINT16_MAX) return "svg and math elements nested too deeply";
        ++c.Foreign;
      }
      break;
    // A "/" does not close these in HTML: their content follows.
    case Element::kScript:
    case Element::kStyle:
    case Element::kXmp:
    case Element::kIframe:
    case Element::kNoembed:
    case Element::kNoframes:
    case Element::kNoscript:
      c.State = HtmlState::kRawText;
      return {};
    case Element::kTitle:
    case Element::kTextarea:
      c.State = HtmlState::kRcData;
      return {};
    case Element::kPlaintext:
      c.State = HtmlState::kPlainText;
      return {};
    case Element::kOther:
      break;
  }
  c.Tag = Element::kOther;
  return {};
}

// In raw text and title/textarea content only the element's own end tag
// ("</name" and a blank, "/" or ">") ends it. Returns where the end tag's
// name ends, or npos.
std::size_t findEndTag(std::string_view text, std::size_t from, Element element,
                       std::size_t& tagStart) {
  std::string_view name = elementName(element);
  for (std::size_t at = findByte(text, from, '<'); at != text.size();
       at = findByte(text, at + 1, '<')) {
    std::size_t after = at + 2 + name.size();
    if (after < text.size() && text[at + 1] == '/' &&
        equalsLowerLetters(text.substr(at + 2, name.size()), name) &&
        (isHtmlSpace(text[after]) || text[after] == '/' || text[after] == '>')) {
      tagStart = at;
      return after;
    }
  }
  return std::string_view::npos;
}

// The bytes handed to the page: runs of the text, cut where a comment is
// dropped or a "<" is written as "&lt;".
struct Emitter {
  std::string_view Text;
  std::vector<std::string_view>& Pieces;
  std::size_t CopyFrom = 0;  // start of the bytes not yet handed on

  void flush(std::size_t upTo) {
    if (upTo > CopyFrom) Pieces.emplace_back(Text.data() + CopyFrom, upTo - CopyFrom);
    CopyFrom = upTo;
  }
};

// The next "<" in text from `from` (At the size when there is none), and
// what decides its meaning: the byte after it (none at the end of a text
// run, so that a "<" there begins nothing) and whether it opens an end
// tag ("</" and a letter).
struct LessThan {
  std::size_t At;
  char Next;
  bool EndTag;
};

[[gnu::always_inline]] inline LessThan nextLessThan(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  const std::size_t at = findByte(text, from, '<');
  if (at == n) return {n, '\0', false};
  const char next = at + 1 < n ? text[at + 1] : '\0';
  return {at, next, next == '/' && at + 2 < n && isAsciiLetter(text[at + 2])};
}

// A declaration or a CDATA section from `i`: up to `close`, after which
// the text state holds again, or to the end of the text.
void readUpTo(Context& c, std::string_view text, std::size_t& i, std::string_view close) {
  const std::size_t at = text.find(close, i);
  if (at == std::string_view::npos) {
    i = text.size();
    return;
  }
  c.State = HtmlState::kText;
  i = at + close.size();
}

// The exact reading: one state's run of bytes from `i`, and the byte that
// moves it on, as a browser's tokeniser takes them. Every fast path below
// comes back here for what it does not take.
std::string_view exactStep(Context& c, std::size_t& i, Emitter& out) {
  const std::string_view text = out.Text;
  const std::size_t n = text.size();
  switch (c.State) {
    case HtmlState::kText: {
      const LessThan lt = nextLessThan(text, i);
      i = lt.At;
      if (i == n) break;
      const char next = lt.Next;
      const bool endTag = lt.EndTag;
      if (endTag || isAsciiLetter(next)) {
        c.State = HtmlState::kTagName;
        c.EndTag = endTag;
        resetName(c);
        i += endTag ? 2 : 1;
      } else if (next == '!' && text.substr(i, 4) == "<!--") {
        out.flush(i);
        c.State = HtmlState::kComment;
        i += 4;
      } else if (next == '!' && c.Foreign > 0 && text.substr(i, 9) == "<![CDATA[") {
        c.State = HtmlState::kCdata;
        i += 9;
      } else if (next == '!' || next == '?') {
        c.State = HtmlState::kDeclaration;
        i += 2;
      } else {
        out.flush(i);
        out.Pieces.push_back(kLessThan);
        out.CopyFrom = i + 1;
        i += 1;
      }
      break;
    }
    // In tags, each state first reads the run of bytes that leaves it
    // where it is, then the one byte that moves it on.
    case HtmlState::kTagName: {
      i = appendNameRun(c, text, i, kEndsTagName);
      if (i == n) break;
      const char ch = text[i++];
      finishTagName(c);
      if (ch == '/') {
        c.Slash = true;
      } else if (ch == '>') {
        return closeTag(c);
      }
      break;
    }
    case HtmlState::kTag: {
      while (i < n && isHtmlSpace(text[i])) {
        c.Slash = false;
        ++i;
      }
      if (i == n) break;
      const char ch = text[i++];
      if (ch == '/') {
        c.Slash = true;
      } else if (ch == '>') {
        return closeTag(c);
      } else {
        c.Slash = false;
        resetName(c);
        appendName(c, ch);
        c.State = HtmlState::kAttrName;
      }
      break;
    }
    case HtmlState::kAttrName: {
      i = appendNameRun(c, text, i, kEndsAttrName);
      if (i == n) break;
      const char ch = text[i++];
      finishAttrName(c);
      if (isHtmlSpace(ch)) {
        c.State = HtmlState::kAfterAttrName;
      } else if (ch == '/') {
        c.State = HtmlState::kTag;
        c.Slash = true;
      } else if (ch == '=') {
        c.State = HtmlState::kBeforeValue;
      } else {
        return closeTag(c);
      }
      break;
    }
    case HtmlState::kAfterAttrName: {
      while (i < n && isHtmlSpace(text[i])) ++i;
      if (i == n) break;
      const char ch = text[i++];
      if (ch == '/') {
        c.State = HtmlState::kTag;
        c.Slash = true;
      } else if (ch == '=') {
        c.State = HtmlState::kBeforeValue;
      } else if (ch == '>') {
        return closeTag(c);
      } else {
        resetName(c);
        appendName(c, ch);
        c.State = HtmlState::kAttrName;
      }
      break;
    }
    case HtmlState::kBeforeValue: {
      while (i < n && isHtmlSpace(text[i])) ++i;
      if (i == n) break;
      const char ch = text[i++];
      if (ch == '"' || ch == '\'') {
        c.State = HtmlState::kValueQuoted;
        c.Quote = ch;
        c.Url = UrlPart::kScheme;
      } else if (ch == '>') {
        return closeTag(c);
      } else {
        c.State = HtmlState::kValueUnquoted;
      }
      break;
    }
    case HtmlState::kValueUnquoted: {
      while (i < n && !is(text[i], kEndsUnquoted)) ++i;
      if (i == n) break;
      if (isHtmlSpace(text[i++])) {
        c.State = HtmlState::kTag;
        c.Attr = AttrKind::kPlain;
      } else {
        return closeTag(c);
      }
      break;
    }
    case HtmlState::kValueQuoted: {
      const std::size_t quote = findByte(text, i, c.Quote);
      if (c.Attr == AttrKind::kUrl) c.Url = urlPartAfter(c.Url, text.substr(i, quote - i));
      if (quote == n) {
        i = n;
      } else {
        leaveValue(c);
        i = quote + 1;
      }
      break;
    }
    case HtmlState::kComment: {
      const std::size_t close = text.find("-->", i);
      if (close == std::string_view::npos) {
        i = n;
        out.CopyFrom = n;
      } else {
        c.State = HtmlState::kText;
        i = close + 3;
        out.CopyFrom = i;
      }
      break;
    }
    case HtmlState::kDeclaration:
      readUpTo(c, text, i, ">");
      break;
    case HtmlState::kCdata:
      readUpTo(c, text, i, "]]>");
      break;
    case HtmlState::kRawText:
    case HtmlState::kRcData: {
      std::size_t tagStart = 0;
      const std::size_t nameEnd = findEndTag(text, i, c.Tag, tagStart);
      const std::size_t contentEnd = nameEnd == std::string_view::npos ? n : tagStart;
      // "<!--" in a script opens the escaped script states, where
      // "</script>" need not end the element: refuse to guess.
      if (c.Tag == Element::kScript &&
          text.substr(i, contentEnd - i).find("<!--") != std::string_view::npos) {
        return "\"<!--\" inside a script element";
      }
      if (nameEnd == std::string_view::npos) {
        i = n;
      } else {
        c.State = HtmlState::kTagName;
        c.EndTag = true;
        resetName(c);
        for (char nameChar : elementName(c.Tag)) appendName(c, nameChar);
        i = nameEnd;
      }
      break;
    }
    case HtmlState::kPlainText:
      i = n;
      break;
  }
  return {};
}

// How a run of plain attributes ends.
enum class RunEnd : std::uint8_t {
  kClosed,    // at the tag's ">": At is past it
  kInValue,   // the text ends inside a quoted value: At is its "="
  kDeclined,  // something else: the exact reading takes the tag
};

struct PlainAttributes {
  RunEnd How = RunEnd::kDeclined;
  std::size_t At = 0;
};

// The fast path for what nearly every tag holds: blanks, then names,
// each alone or with "=" and a quoted value right after it, up to ">".
// `p` stands where the tag states would be in kTag with no "/" read: past
// the tag name, or past a value's closing quote. Anything else (a "/",
// blanks around "=", an unquoted value, a text that ends outside a value)
// is declined, for the exact reading. Names are not kept: a tag that
// closes leaves no trace of them. Each name's end is read from the marks
// of a look at sixteen bytes: `after`, those of the bytes after `p` (0
// when there are none to hand), or a look taken anew from `p`. `p` is
// before the text's end, as is every mark; only a closing quote can be
// the text's last byte. The text holds sixteen bytes or more.
[[gnu::always_inline]] inline PlainAttributes readPlainAttributes(std::string_view text,
                                                                  std::size_t p, unsigned after) {
  const std::size_t n = text.size();
  for (;;) {
    const char ch = text[p];
    if (ch == '>') return {RunEnd::kClosed, p + 1};
    if (ch != ' ' && !isHtmlSpace(ch)) return {};
    // What ends the name after the blank, or another blank, ">", "/" or
    // "=" right after it.
    if (after == 0) {
      after = tagMarks(text, p) >> 1;
      if (after == 0) return {};  // a name of fifteen bytes or more, or that the text ends in
    }
    const std::size_t end = p + 1 + static_cast<std::size_t>(std::countr_zero(after));
    if (end == p + 1 || text[end] != '=') {
      // ">", a blank after a name alone, or what the next turn declines.
      after >>= end - p;
      p = end;
      continue;
    }
    if (end + 1 == n) return {};
    const char quote = text[end + 1];
    std::size_t close;
    // One search per kind of quote, each for a byte known where it is built.
    if (quote == '"') {
      close = findByteInLong(text, end + 2, '"');
    } else if (quote == '\'') {
      close = findByteInLong(text, end + 2, '\'');
    } else {
      return {};
    }
    if (close == n) return {RunEnd::kInValue, end};
    p = close + 1;
    if (p == n) return {};
    after = 0;
  }
}

// Where the tag states leave a tag whose plain attributes ran to `run`:
// closed, or inside a quoted value. `c` holds the tag's element and
// whether it is an end tag. Returns what cannot be tracked, if anything.
std::string_view finishPlainTag(Context& c, std::string_view text, PlainAttributes run) {
  c.Slash = false;
  c.Url = UrlPart::kScheme;
  if (run.How == RunEnd::kClosed) {
    c.Quote = 0;
    c.Attr = AttrKind::kPlain;
    return closeTag(c);
  }
  // The name runs back from its "=" to the blank before it.
  std::size_t nameBegin = run.At;
  while (!isHtmlSpace(text[nameBegin - 1])) --nameBegin;
  resetName(c);
  c.State = HtmlState::kValueQuoted;
  c.Quote = text[run.At + 1];
  c.Attr = attrKindOfWritten(text.substr(nameBegin, run.At - nameBegin));
  if (c.Attr == AttrKind::kUrl) c.Url = urlPartAfter(UrlPart::kScheme, text.substr(run.At + 2));
  return {};
}

// The first "-->" at or after `from`, or npos: the ">" found, then the two
// dashes before it, which a comment's text rarely holds.
std::size_t findCommentClose(std::string_view text, std::size_t from) {
  if (text.size() - from < 3) return std::string_view::npos;
  for (std::size_t at = findByte(text, from + 2, '>'); at != text.size();
       at = findByte(text, at + 1, '>')) {
    if (text[at - 1] == '-' && text[at - 2] == '-') return at - 2;
  }
  return std::string_view::npos;
}

// What the byte after a "<" makes of it in the fast reading, and the byte
// after "</": one load tells the kinds apart.
enum class AfterLessThan : std::uint8_t {
  kOther,  // no tag: the exact reading words it
  kLetter,
  kSlash,
  kBang,   // a comment or a declaration
};

constexpr std::array<AfterLessThan, 256> kAfterLessThan = [] {
  std::array<AfterLessThan, 256> kinds{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (isAsciiLetter(static_cast<char>(byte))) kinds[byte] = AfterLessThan::kLetter;
  }
  kinds['/'] = AfterLessThan::kSlash;
  kinds['!'] = AfterLessThan::kBang;
  return kinds;
}();

AfterLessThan afterLessThan(char c) { return kAfterLessThan[static_cast<unsigned char>(c)]; }

// The fast reading of the text state from `i`: text, comments, the doctype
// and plain tags one after the other, until the text ends, a tag leaves the
// text state (`c` then says where), or the exact reading must word what
// follows (`i` at its "<", `c` in the text state). Returns what cannot be
// tracked, if anything. A tag's name ends at the first mark of the sixteen
// bytes from its "<" (a name that runs past them, or to the text's end,
// goes to the exact reading), and its attributes go on from those marks.
std::string_view readText(Context& c, std::size_t& i, Emitter& out) {
  const std::string_view text = out.Text;
  const char* const data = text.data();
  const std::size_t n = text.size();
  const bool foreign = c.Foreign > 0;
  std::size_t at = i;
  // Below one look, the exact reading takes the text: the searches then
  // need no test of their own for a short text.
  if (n < 16) return {};
  for (;;) {
    at = findByteInLong(text, at, '<');
    // A "<" within two bytes of the end is worded by the exact reading.
    if (n - at < 3) {
      if (at == n) {
        i = n;
        return {};
      }
      break;
    }
    const AfterLessThan next = afterLessThan(data[at + 1]);
    bool endTag = false;
    std::size_t nameEnd;
    unsigned marks;
    if (next == AfterLessThan::kLetter) {
      marks = tagMarks(text, at);
      const unsigned after = marks >> 2;
      if (after == 0) break;
      nameEnd = at + 2 + static_cast<std::size_t>(std::countr_zero(after));
      // Nearly every start tag: no attributes, and of no element with
      // content of its own kind.
      if (data[nameEnd] == '>' && !mayNameElementOfLook({data + at + 1, nameEnd - at - 1})) {
        at = nameEnd + 1;
        continue;
      }
    } else if (next == AfterLessThan::kSlash) {
      if (afterLessThan(data[at + 2]) != AfterLessThan::kLetter) break;
      marks = tagMarks(text, at);
      const unsigned after = marks >> 3;
      if (after == 0) break;
      nameEnd = at + 3 + static_cast<std::size_t>(std::countr_zero(after));
      // Outside svg and math, "</name>" leaves the text state as it found
      // it (closing a tag resets what the text state holds).
      if (data[nameEnd] == '>' && !foreign) {
        at = nameEnd + 1;
        continue;
      }
      endTag = true;
    } else {
      if (next != AfterLessThan::kBang || foreign) break;
      // A comment is dropped; a declaration (the doctype) runs to ">".
      if (data[at + 2] == '-' && n - at >= 4 && data[at + 3] == '-') {
        out.flush(at);
        const std::size_t close = findCommentClose(text, at + 4);
        if (close == std::string_view::npos) {
          c.State = HtmlState::kComment;
          i = n;
          out.CopyFrom = n;
          return {};
        }
        at = close + 3;
        out.CopyFrom = at;
        continue;
      }
      const std::size_t close = findByte(text, at + 2, '>');
      if (close == n) {
        c.State = HtmlState::kDeclaration;
        i = n;
        return {};
      }
      at = close + 1;
      continue;
    }
    const PlainAttributes run = readPlainAttributes(text, nameEnd, marks >> (nameEnd - at + 1));
    if (run.How == RunEnd::kDeclined) break;
    // A closed end tag's element matters only to close an svg or math
    // element.
    const bool closed = run.How == RunEnd::kClosed;
    const std::size_t nameBegin = at + (endTag ? 2 : 1);
    const std::string_view name(data + nameBegin, nameEnd - nameBegin);
    const Element element = (endTag && !foreign && closed) || !mayNameElementOfLook(name)
                                ? Element::kOther
                                : elementNamed(name);
    if (closed && element == Element::kOther) {
      // Nearly every tag: closed, it leaves the text state as it found it.
      at = run.At;
      continue;
    }
    c.Tag = element;
    c.EndTag = endTag;
    c.State = HtmlState::kTag;
    i = closed ? run.At : n;
    return finishPlainTag(c, text, run);
  }
  i = at;
  return {};
}

}  // namespace

std::string_view scanTextExact(Context& c, std::string_view text,
                               std::vector<std::string_view>& pieces) {
  Emitter out{text, pieces};
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto error = exactStep(c, i, out); !error.empty()) return error;
  }
  if (c.State != HtmlState::kComment) out.flush(text.size());
  return {};
}

std::string_view scanText(Context& c, std::string_view text,
                          std::vector<std::string_view>& pieces) {
  Emitter out{text, pieces};
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (c.State == HtmlState::kText) {
      if (auto error = readText(c, i, out); !error.empty()) return error;
      // Stopped at a "<" in the text state, it is the exact reading's.
      if (i == n || c.State != HtmlState::kText) continue;
    } else if ((c.State == HtmlState::kRawText || c.State == HtmlState::kRcData) &&
               c.Tag != Element::kScript) {
      // Style or title content up to its own end tag: when that is a plain
      // "</name>", the text state follows it as it followed the start tag.
      std::size_t tagStart = 0;
      const std::size_t nameEnd = findEndTag(text, i, c.Tag, tagStart);
      if (nameEnd != std::string_view::npos && text[nameEnd] == '>') {
        c.State = HtmlState::kText;
        c.Tag = Element::kOther;
        i = nameEnd + 1;
        continue;
      }
    } else if (c.State == HtmlState::kValueQuoted) {
      // The rest of a value that an action cut, up to its quote; where
      // the quote is not in this text, the exact reading takes the value.
      if (const std::size_t close = findByte(text, i, c.Quote); close != n) {
        leaveValue(c);
        i = close + 1;
        continue;
      }
    } else if (c.State == HtmlState::kTag && !c.Slash && n >= 16) {
      // Past a value that an action ended: the rest of the tag.
      const PlainAttributes run = readPlainAttributes(text, i, 0);
      if (run.How == RunEnd::kClosed && c.Tag == Element::kOther && !c.EndTag) {
        // Nearly every such tag, a start tag of no element with content of
        // its own: what finishPlainTag and closeTag leave, without them.
        c.State = HtmlState::kText;
        c.Attr = AttrKind::kPlain;
        c.Url = UrlPart::kScheme;
        c.Quote = 0;
        i = run.At;
        continue;
      }
      if (run.How != RunEnd::kDeclined) {
        i = run.How == RunEnd::kClosed ? run.At : n;
        if (auto error = finishPlainTag(c, text, run); !error.empty()) return error;
        continue;
      }
    }
    if (auto error = exactStep(c, i, out); !error.empty()) return error;
  }
  if (c.State != HtmlState::kComment) out.flush(n);
  return {};
}

Placement placeAction(const Context& c) {
  auto refuse = [](std::string_view where) { return Placement{false, Escaper::kHtml, where}; };
  auto escape = [](Escaper how) { return Placement{true, how, {}}; };
  // Nearly every action: in text or in a quoted plain attribute, outside
  // svg and math.
  if (c.Foreign == 0 && (c.State == HtmlState::kText ||
                         (c.State == HtmlState::kValueQuoted && c.Attr == AttrKind::kPlain))) {
    return escape(Escaper::kHtml);
  }
  if (c.Foreign > 0) return refuse("svg or math content");
  switch (c.State) {
    case HtmlState::kText:
    case HtmlState::kRcData:
    case HtmlState::kPlainText:
      return escape(Escaper::kHtml);
    case HtmlState::kRawText:
      switch (c.Tag) {
        case Element::kScript:
          return refuse("script element");
        case Element::kStyle:
          return refuse("style element");
        // The others show their content as it is, or not at all: escaped
        // text cannot end them.
        case Element::kXmp:
        case Element::kIframe:
        case Element::kNoembed:
        case Element::kNoframes:
        case Element::kNoscript:
        case Element::kOther:
        case Element::kTextarea:
        case Element::kTitle:
        case Element::kPlaintext:
        case Element::kSvg:
        case Element::kMath:
          return escape(Escaper::kHtml);
      }
      return escape(Escaper::kHtml);
    case HtmlState::kTagName:
      return refuse("tag name");
    case HtmlState::kTag:
    case HtmlState::kAttrName:
    case HtmlState::kAfterAttrName:
      return refuse("attribute name");
    case HtmlState::kBeforeValue:
    case HtmlState::kValueUnquoted:
      return refuse("unquoted attribute value");
    case HtmlState::kValueQuoted:
      switch (c.Attr) {
        case AttrKind::kPlain:
          return escape(Escaper::kHtml);
        case AttrKind::kCss:
          return escape(Escaper::kCss);
        case AttrKind::kScript:
          return refuse("event handler attribute");
        case AttrKind::kSrcdoc:
          return refuse("srcdoc attribute");
        case AttrKind::kUrl:
          switch (c.Url) {
            case UrlPart::kScheme:
              return escape(Escaper::kUrlFilter);
            case UrlPart::kPath:
              return escape(Escaper::kUrlPath);
            case UrlPart::kQuery:
              return escape(Escaper::kUrlQuery);
          }
      }
      return refuse("attribute value");
    case HtmlState::kComment:
      return refuse("HTML comment");
    case HtmlState::kDeclaration:
      return refuse("markup declaration");
    case HtmlState::kCdata:
      return refuse("CDATA section");
  }
  return refuse("unknown");
}

std::string_view unfinished(const Context& c) {
  switch (c.State) {
    case HtmlState::kText:
    case HtmlState::kRawText:
    case HtmlState::kRcData:
    case HtmlState::kPlainText:
      return {};
    case HtmlState::kTagName:
    case HtmlState::kTag:
    case HtmlState::kAttrName:
    case HtmlState::kAfterAttrName:
    case HtmlState::kBeforeValue:
    case HtmlState::kValueUnquoted:
      return "a tag";
    case HtmlState::kValueQuoted:
      return "a quoted attribute value";
    case HtmlState::kComment:
      return "an HTML comment";
    case HtmlState::kDeclaration:
      return "a markup declaration";
    case HtmlState::kCdata:
      return "a CDATA section";
  }
  return "an unknown context";
}

}  // namespace tallycard::tmpl
