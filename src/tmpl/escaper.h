#pragma once
// The escaping of inserted values, by where they land. Each writes to the
// output in runs, without building the escaped text.

#include <string>
#include <string_view>

#include "tmpl/context.h"
#include "tmpl/output.h"

namespace tallycard::tmpl {

// What a filter puts in place of a value that it refuses.
constexpr std::string_view kFiltered = "ZgotmplZ";

// & < > " ' + and NUL become &amp; &lt; &gt; &#34; &#39; &#43; and U+FFFD.
void escapeHtml(std::string_view text, Output& out);

// The value with its CSS escapes decoded, or kFiltered when the decoded
// text holds a character that could leave a CSS value or a comment, or
// spells "expression" or "mozbinding". Uses `scratch` only to decode.
std::string_view filterCss(std::string_view text, std::string& scratch);

// True unless the text before the first ":" is a scheme (it holds no "/")
// other than http, https or mailto, in any letter case.
bool safeUrlScheme(std::string_view text);

// Bytes outside the URL alphabet as "%" and two lower-case hex digits; a
// valid "%XX" stays. Then HTML escaping.
void normaliseUrl(std::string_view text, Output& out);
// The same, byte by byte, without the look for a text with nothing to
// encode: what normaliseUrl must agree with (fuzz/template_fuzz.cpp).
void normaliseUrlExact(std::string_view text, Output& out);

// Everything but letters, digits and "-._~" as "%" and two hex digits.
void escapeQueryComponent(std::string_view text, Output& out);

// The whole treatment for `how`: filters, encodings, then HTML escaping.
// A value with nothing to filter, encode or escape is written whole after
// one look at it.
void escapeValue(Escaper how, std::string_view text, Output& out);
// The same without those looks, every step byte by byte: what escapeValue
// must agree with (fuzz/template_fuzz.cpp).
void escapeValueExact(Escaper how, std::string_view text, Output& out);

}  // namespace tallycard::tmpl
