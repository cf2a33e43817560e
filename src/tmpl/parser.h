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

// Parses `text` as the template `name`, with the templates it defines and
// its blocks, into `set`; the first text parsed into a set is its main
// template. On failure the set keeps what it had.
ParseResult parse(Set& set, std::string_view name, std::string text);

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
TreeParseResult parseTree(const embed::Tree& tree, std::span<const std::string_view> patterns);

}  // namespace tallycard::tmpl
