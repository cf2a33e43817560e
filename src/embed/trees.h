#pragma once
// The two trees compiled into the program from templates/ and public/.

#include "embed/tree.h"

namespace tallycard::embed {

const Tree& templates();      // "templates/" and the two page templates
const Tree& publicContent();  // "public/" and everything the static route serves

}  // namespace tallycard::embed
