#pragma once
// Shell-style matching of slash-separated paths, as the template loader
// uses it to pick files from a tree.
//
//   *        any run of characters other than "/"
//   ?        one character other than "/"
//   [...]    one character of the class: single characters and ranges
//            "a-z", negated by a leading "^"; "\" quotes the next
//            character inside it too; a class never matches "/"
//   \c       the character c itself
//
// Every other byte stands for itself. A pattern is malformed when it ends
// in a lone "\", leaves a "[" unclosed, holds an empty class, a range
// whose end lies below its start, a "-" or "]" that opens a class item
// unquoted, a class character that is not UTF-8, or a "/" in a class.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embed/tree.h"

namespace tallycard::embed {

// True if `pattern` is well formed.
bool validPattern(std::string_view pattern);

// True if `pattern` holds any of "*", "?", "[" and "\": without them it
// names one path as it stands.
bool hasMeta(std::string_view pattern);

// Reports whether `name` matches the whole of `pattern`. `error` is reset,
// or, for a malformed pattern, set to the "syntax error in pattern" failure
// while the result is false, whatever the name: the whole pattern is
// checked before any of it is matched.
bool match(std::string_view pattern, std::string_view name, std::optional<Error>& error);

// The elements of a well-formed pattern, split at every "/" (a quoted "/"
// included, as it can only match a separator); the quotes inside each
// element stay.
std::vector<std::string> patternElements(std::string_view pattern);

}  // namespace tallycard::embed
