#pragma once
// Parsing template texts into a set: from strings, or from the files of an
// embedded tree that a list of path patterns names.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embed/tree.h"
#include "tmpl/set.h"

namespace tallycard::tmpl {

enum class ParseStatus : std::uint8_t {
  kOk,
  kSyntax,      // a text is not a valid template
  kBadPattern,  // a pattern is malformed
  kNoMatch,     // a pattern names no file
  kReadFailed,  // a match cannot be read whole (a directory, for one)
};

struct ParseResult {
  ParseStatus Status = ParseStatus::kOk;
  std::string Message;  // "template \"index.html\", line 3: unexpected {{end}}"
  bool ok() const { return Status == ParseStatus::kOk; }
};

// The parser's record of a {{range}}, {{define}} or {{block}} waiting for
// its {{end}}.
struct OpenAction {
  enum class Kind : std::uint8_t { kRange, kDefine, kBlock } Type;
  std::uint32_t Template;      // where the nodes inside go
  std::uint32_t Node;          // kRange: the range node
  std::size_t Offset;          // of its action
  std::uint32_t OuterSibling;  // the enclosing list's last node
  bool SawElse = false;
};

// Emptied lists that parsing works in, kept by the caller from one parse
// to the next (recycle() gives a set's back) so that parsing a page
// allocates nothing. Room only: never a node, a template or a text of a
// parse before.
struct ParseMemory {
  std::vector<std::vector<Node>> NodeLists;
  std::vector<Template> SetTemplates;  // a set's own list
  std::vector<Template> Building;
  std::vector<Template> Finished;
  std::vector<OpenAction> Open;
};

// How a text is read. kFast cuts the text between actions itself and
// takes the commonest actions ("{{.Name}}", "{{end}}", a plain range,
// call or block: QuickAction) straight from their bytes, the rest from
// the lexer; kExact reads everything from the lexer's items. Both make
// the same set and the same errors: the exact path is kept to check the
// fast one against.
enum class ParsePath : std::uint8_t { kFast, kExact };

// Empties `set` into `memory`: its node lists and its list of templates
// become room for the next parse.
void recycle(Set& set, ParseMemory& memory);

// Parses `text` as the template `name`, with the templates it defines and
// its blocks, into `set`; the first text parsed into a set is its main
// template. On failure the set keeps what it had. Works in `memory`, or
// in memory of its own.
ParseResult parse(Set& set, std::string_view name, std::string text);
ParseResult parse(Set& set, std::string_view name, std::string text, ParseMemory& memory,
                  ParsePath path = ParsePath::kFast);

struct TreeParseResult {
  ParseStatus Status = ParseStatus::kOk;
  std::string Message;
  Set Parsed;
  bool ok() const { return Status == ParseStatus::kOk; }
};

// Matches each pattern against `tree` and parses every match, in order,
// under its base name (after the last "/"). The first file is the main
// template. Fails on the first pattern that is malformed or matches
// nothing, and on the first file that fails to read or parse. The set's
// nodes view the files' bytes where the tree holds them, which live as
// long as the process: nothing is copied.
TreeParseResult parseTree(const embed::Tree& tree, std::span<const std::string_view> patterns,
                          ParseMemory& memory);
// The same in memory of its own.
TreeParseResult parseTree(const embed::Tree& tree, std::span<const std::string_view> patterns);

}  // namespace tallycard::tmpl
