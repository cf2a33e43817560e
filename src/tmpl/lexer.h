#pragma once
// Splits template text into text runs, actions "{{ ... }}" and comments
// "{{/* ... */}}", in one pass and without copying: every item views the
// input. "{{- " trims the white space before an action, " -}}" the white
// space after it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallycard::tmpl {

enum class ItemKind : std::uint8_t {
  kText,     // bytes outside actions, trimmed where a marker asks for it
  kAction,   // Body holds what stands between the delimiters and markers
  kComment,  // dropped by the parser
  kEnd,      // the input is used up
  kError,    // Body holds the message; the lexer stops there
};

struct Item {
  ItemKind Kind = ItemKind::kEnd;
  std::string_view Body;
  std::string_view Source;  // actions and comments as written, "{{" to "}}"
  // Where the item starts, as a byte offset into the input: its line is
  // counted only when a message names it (Lexer::lineOf).
  std::size_t Offset = 0;
};

// The line, from 1, that byte `offset` of `text` stands on.
std::uint32_t lineAt(std::string_view text, std::size_t offset);

// The text from `from` up to the next "{{" (or the input's end), cut as
// Lexer::next() cuts its text items: `trimStart` (the action before it
// ended with " -}}") trims its leading white space, an action that opens
// with "{{- " its trailing white space.
struct TextRun {
  std::string_view Text;
  std::size_t Offset = 0;  // of its first byte kept; `from` when nothing is
  std::size_t Open = 0;    // where the action after it opens, or npos
  bool OpenTrims = false;  // that action opens with "{{- "
};
TextRun textRunAt(std::string_view input, std::size_t from, bool trimStart);

class Lexer {
 public:
  explicit Lexer(std::string_view input) : input_(input) {}
  Item next();
  std::uint32_t lineOf(std::size_t offset) const { return lineAt(input_, offset); }

  // The action or comment opening at `open` (as a TextRun found it, with
  // its OpenTrims), lexed as next() lexes it; after it, position() is
  // where it ends and trimsNext() whether it ended with " -}}". For a
  // reader that cuts the text itself.
  Item actionAt(std::size_t open, bool trimsBefore) {
    pos_ = open;
    return lexAction(trimsBefore);
  }
  std::size_t position() const { return pos_; }
  bool trimsNext() const { return trimNext_; }

 private:
  // The action at pos_; `trimsBefore`: it opens with "{{- ".
  Item lexAction(bool trimsBefore);

  std::string_view input_;
  std::size_t pos_ = 0;
  bool atOpen_ = false;    // a text run just ended where pos_ holds "{{"
  bool trimNext_ = false;  // the last action ended with " -}}"
  bool openTrims_ = false;  // with atOpen_: that "{{" is "{{- "
  bool failed_ = false;
};

// The commonest actions, told from their bytes alone, each closed by
// "}}" straight after its last token, its tokens one blank apart: a lone
// field chain "{{.Name}}", "{{.A.B}}" or "{{.}}"; "{{end}}"; "{{range
// .Chain}}"; and "{{template "name"}}" or "{{block "name" .Chain}}", the
// name a plain string (no escape) and the chain optional. Any other
// action (or a bad one) is kNone, for the lexer to read in general; what
// is told here is what the lexer and nextToken() make of the same bytes.
struct QuickAction {
  enum class Kind : std::uint8_t { kNone, kField, kEnd, kRange, kTemplate, kBlock };
  Kind Type = Kind::kNone;
  std::size_t End = 0;      // just past its "}}"
  std::string_view Pipe;    // the chain, or "" for a call without one
  std::string_view Callee;  // kTemplate, kBlock: the name, unquoted
};
QuickAction quickActionAt(std::string_view input, std::size_t open);

enum class TokenKind : std::uint8_t {
  kEnd,        // nothing left in the action
  kWord,       // a keyword or name: letters, digits, "_"
  kField,      // "." or a chain ".Name.Name"
  kString,     // "..." with its quotes and escapes
  kRawString,  // `...` with its quotes
  kOther,      // anything else, up to the next blank
};

struct Token {
  TokenKind Kind = TokenKind::kEnd;
  std::string_view Text;
};

// The token of an action's body at `pos` (blanks skipped); moves `pos`
// past it. `body` is an action's Body as Lexer::next() gives it: strings
// are known to be closed, and the byte after it ("}" or a blank) is read
// as the end of a name.
Token nextToken(std::string_view body, std::size_t& pos);

// Whether nothing but blanks follows `pos` in an action's body: how most
// actions end, told without reading a token.
bool onlyBlanksFrom(std::string_view body, std::size_t pos);

}  // namespace tallycard::tmpl
