#include "tmpl/context.h"

#include "tmpl/chars.h"
#include "text/ascii.h"

#include <algorithm>
#include <cstddef>

namespace tallycard::tmpl {
namespace {

constexpr std::string_view kLessThan = "&lt;";

// Byte classes for the loops that read names and blanks inside tags.
enum : std::uint8_t {
  kBlank = 1,         // HTML white space
  kEndsTagName = 2,   // a blank, "/" or ">"
  kEndsAttrName = 4,  // a blank, "/", "=" or ">"
  kEndsUnquoted = 8,  // a blank or ">"
};

constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned char blank : {' ', '\t', '\n', '\f', '\r'}) {
    classes[blank] = kBlank | kEndsTagName | kEndsAttrName | kEndsUnquoted;
  }
  classes['/'] = kEndsTagName | kEndsAttrName;
  classes['>'] = kEndsTagName | kEndsAttrName | kEndsUnquoted;
  classes['='] = kEndsAttrName;
  return classes;
}();

bool is(char c, std::uint8_t byteClass) {
  return (kClasses[static_cast<unsigned char>(c)] & byteClass) != 0;
}

bool isHtmlSpace(char c) { return is(c, kBlank); }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

using text::equalsLowerCase;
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

std::string_view elementName(Element element) {
  for (const auto& e : kElements) {
    if (e.Kind == element) return e.Name;
  }
  return {};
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

// For each first letter, the name lengths of kElements that begin with
// it, as bits: nearly every tag of a page is none of those elements, and
// the first letter and the length tell most of them apart at once.
constexpr std::array<std::uint16_t, 26> kElementLengths = [] {
  std::array<std::uint16_t, 26> lengths{};
  for (const auto& e : kElements) lengths[e.Name[0] - 'a'] |= std::uint16_t(1u << e.Name.size());
  return lengths;
}();

// The element a tag name names, in any letter case.
Element elementNamed(std::string_view name) {
  if (name.size() - 1 >= 15) return Element::kOther;  // empty, or longer than any
  // OR-ing 0x20 lowers a letter and turns no other byte into one.
  const unsigned letter = (static_cast<unsigned char>(name[0]) | 0x20u) - 'a';
  if (letter >= kElementLengths.size() || ((kElementLengths[letter] >> name.size()) & 1) == 0) {
    return Element::kOther;
  }
  for (const auto& e : kElements) {
    if (equalsLowerCase(name, e.Name)) return e.Kind;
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

void finishAttrName(Context& c) {
  std::string_view name = nameOf(c);
  AttrKind kind = AttrKind::kPlain;
  if (name.starts_with("on")) {
    kind = AttrKind::kScript;
  } else if (!c.NameOverflow) {
    // "xlink:href" is an address like "href".
    std::string_view local = name.substr(name.find_last_of(':') + 1);
    if (local == "style") {
      kind = AttrKind::kCss;
    } else if (local == "srcdoc") {
      kind = AttrKind::kSrcdoc;
    } else if (isUrlAttribute(local)) {
      kind = AttrKind::kUrl;
    }
  }
  resetName(c);
  c.Attr = kind;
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

// The attributes of a tag, from `i` to its ">", as the tag states read
// them: returns where the tag ends, or npos when it goes on past `text`.
// `slash` follows c.Slash; `quoted` is set when a quoted value was read.
std::size_t readAttributes(std::string_view text, std::size_t i, bool& slash, bool& quoted) {
  const std::size_t n = text.size();
  for (;;) {
    // Where an attribute name may begin.
    if (i == n) return std::string_view::npos;
    char ch = text[i++];
    if (isHtmlSpace(ch)) {
      slash = false;
      continue;
    }
    if (ch == '/') {
      slash = true;
      continue;
    }
    if (ch == '>') return i;
    slash = false;
    bool named = true;  // `ch` began a name: read the rest of it
    while (named) {
      named = false;
      while (i < n && !is(text[i], kEndsAttrName)) ++i;
      if (i == n) return std::string_view::npos;
      ch = text[i++];
      if (isHtmlSpace(ch)) {
        while (i < n && isHtmlSpace(text[i])) ++i;
        if (i == n) return std::string_view::npos;
        ch = text[i++];
        named = ch != '/' && ch != '>' && ch != '=';
      }
    }
    if (ch == '/') {
      slash = true;
      continue;
    }
    if (ch == '>') return i;
    // "=": the value.
    while (i < n && isHtmlSpace(text[i])) ++i;
    if (i == n) return std::string_view::npos;
    ch = text[i++];
    if (ch == '>') return i;
    if (ch == '"' || ch == '\'') {
      const std::size_t close = findByte(text, i, ch);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 1;
      quoted = true;
      continue;
    }
    while (i < n && !is(text[i], kEndsUnquoted)) ++i;
    if (i == n) return std::string_view::npos;
    if (text[i++] == '>') return i;
  }
}

struct WholeTag {
  std::size_t End = std::string_view::npos;  // past the ">"; npos when the tag goes on
  std::string_view Error;
};

// A whole tag, from its name at `at` to its ">", read in one go: the
// states it passes through are the ones the byte-by-byte reading in
// scanText takes, kept in locals, and `c` ends as that reading leaves it.
// Nearly every tag of a page ends in the text that opens it; one that does
// not comes back with End npos and `c` untouched, for the states to read.
// `at` holds a letter.
WholeTag readWholeTag(Context& c, std::string_view text, std::size_t at, bool endTag) {
  const std::size_t n = text.size();
  std::size_t i = at + 1;  // the name begins with the letter the caller saw
  while (i < n && !is(text[i], kEndsTagName)) ++i;
  if (i == n) return {};
  const std::size_t nameLength = i - at;
  bool slash = c.Slash;
  bool quoted = false;
  const char ch = text[i++];
  if (ch != '>') {
    if (ch == '/') slash = true;
    i = readAttributes(text, i, slash, quoted);
    if (i == std::string_view::npos) return {};
  }

  resetName(c);
  c.Tag = elementNamed(text.substr(at, nameLength));
  c.EndTag = endTag;
  c.Slash = slash;
  if (quoted) {
    c.Url = UrlPart::kScheme;
    c.Quote = 0;
  }
  c.State = HtmlState::kTag;
  return {i, closeTag(c)};
}

// In raw text and title/textarea content only the element's own end tag
// ("</name" and a blank, "/" or ">") ends it. Returns where the end tag's
// name ends, or npos.
std::size_t findEndTag(std::string_view text, std::size_t from, Element element,
                       std::size_t& tagStart) {
  std::string_view name = elementName(element);
  for (std::size_t at = text.find("</", from); at != std::string_view::npos;
       at = text.find("</", at + 2)) {
    std::size_t after = at + 2 + name.size();
    if (after < text.size() && equalsLowerCase(text.substr(at + 2, name.size()), name) &&
        (isHtmlSpace(text[after]) || text[after] == '/' || text[after] == '>')) {
      tagStart = at;
      return after;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view scanText(Context& c, std::string_view text,
                          std::vector<std::string_view>& pieces) {
  std::size_t copyFrom = 0;  // start of the bytes not yet handed to `pieces`
  auto flush = [&](std::size_t upTo) {
    if (upTo > copyFrom) pieces.push_back(text.substr(copyFrom, upTo - copyFrom));
    copyFrom = upTo;
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    switch (c.State) {
      case HtmlState::kText:
        // Text and the whole tags in it, one after the other, until the
        // text ends or something leaves the text state.
        for (;;) {
          const std::size_t lt = findByte(text, i, '<');
          if (lt == std::string_view::npos) {
            i = n;
            break;
          }
          i = lt;
          // The byte after "<" decides; at the end of a text run there is
          // none, so the "<" begins nothing.
          const char next = i + 1 < n ? text[i + 1] : '\0';
          const bool endTag = next == '/' && i + 2 < n && isAsciiLetter(text[i + 2]);
          if (endTag || isAsciiLetter(next)) {
            const std::size_t nameAt = i + (endTag ? 2 : 1);
            WholeTag whole = readWholeTag(c, text, nameAt, endTag);
            if (!whole.Error.empty()) return whole.Error;
            if (whole.End != std::string_view::npos) {
              i = whole.End;
              if (c.State == HtmlState::kText) continue;
              break;
            }
            c.State = HtmlState::kTagName;
            c.EndTag = endTag;
            resetName(c);
            i = nameAt;
          } else if (next == '!' && text.substr(i, 4) == "<!--") {
            flush(i);
            c.State = HtmlState::kComment;
            i += 4;
          } else if (next == '!' && c.Foreign > 0 && text.substr(i, 9) == "<![CDATA[") {
            c.State = HtmlState::kCdata;
            i += 9;
          } else if (next == '!' || next == '?') {
            c.State = HtmlState::kDeclaration;
            i += 2;
          } else {
            flush(i);
            pieces.push_back(kLessThan);
            copyFrom = i + 1;
            i += 1;
            continue;
          }
          break;
        }
        break;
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
          if (auto error = closeTag(c); !error.empty()) return error;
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
          if (auto error = closeTag(c); !error.empty()) return error;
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
          if (auto error = closeTag(c); !error.empty()) return error;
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
          if (auto error = closeTag(c); !error.empty()) return error;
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
          if (auto error = closeTag(c); !error.empty()) return error;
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
          if (auto error = closeTag(c); !error.empty()) return error;
        }
        break;
      }
      case HtmlState::kValueQuoted: {
        std::size_t quote = findByte(text, i, c.Quote);
        std::size_t end = quote == std::string_view::npos ? n : quote;
        if (c.Attr == AttrKind::kUrl) {
          for (std::size_t j = i; j < end && c.Url != UrlPart::kQuery; ++j) {
            char u = text[j];
            if (u == '?' || u == '#') {
              c.Url = UrlPart::kQuery;
            } else if (u == ':' || u == '/') {
              c.Url = UrlPart::kPath;
            }
          }
        }
        if (quote == std::string_view::npos) {
          i = n;
        } else {
          c.State = HtmlState::kTag;
          c.Attr = AttrKind::kPlain;
          c.Url = UrlPart::kScheme;
          c.Quote = 0;
          i = quote + 1;
        }
        break;
      }
      case HtmlState::kComment: {
        std::size_t close = text.find("-->", i);
        if (close == std::string_view::npos) {
          i = n;
          copyFrom = n;
        } else {
          c.State = HtmlState::kText;
          i = close + 3;
          copyFrom = i;
        }
        break;
      }
      case HtmlState::kDeclaration: {
        std::size_t close = text.find('>', i);
        if (close == std::string_view::npos) {
          i = n;
        } else {
          c.State = HtmlState::kText;
          i = close + 1;
        }
        break;
      }
      case HtmlState::kCdata: {
        std::size_t close = text.find("]]>", i);
        if (close == std::string_view::npos) {
          i = n;
        } else {
          c.State = HtmlState::kText;
          i = close + 3;
        }
        break;
      }
      case HtmlState::kRawText:
      case HtmlState::kRcData: {
        std::size_t tagStart = 0;
        std::size_t nameEnd = findEndTag(text, i, c.Tag, tagStart);
        std::size_t contentEnd = nameEnd == std::string_view::npos ? n : tagStart;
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
  }
  if (c.State != HtmlState::kComment) flush(n);
  return {};
}

Placement placeAction(const Context& c) {
  auto refuse = [](std::string_view where) { return Placement{false, Escaper::kHtml, where}; };
  auto escape = [](Escaper how) { return Placement{true, how, {}}; };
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
