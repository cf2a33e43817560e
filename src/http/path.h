#pragma once
// Lexical path helpers shared by the router and the file server.

#include <string>
#include <string_view>

namespace tallycard::http {

// Lexical cleaning: runs of "/" become one, "." elements go, ".." removes
// the element before it (never above the root), a trailing "/" goes; an
// empty path gives "."; a rooted path stays rooted.
std::string cleanPath(std::string_view path);

// True when cleaning would give the rooted `path` back unchanged, a
// trailing "/" aside, so that the common request needs no cleaned copy.
bool isCleanRooted(std::string_view path);

// cleanPath() as a view: `path` itself when cleaning would not change it,
// else the cleaned path, kept in `room`.
std::string_view cleanPathIn(std::string_view path, std::string& room);

// Percent-encodes a path for a URL: letters, digits and - . _ ~ $ & + , / : ; = @
// stay; every other byte becomes "%" and two upper-case hexadecimal digits.
std::string escapePath(std::string_view path);

// Replaces & < > " ' by &amp; &lt; &gt; &#34; &#39;.
std::string htmlEscape(std::string_view text);

}  // namespace tallycard::http
