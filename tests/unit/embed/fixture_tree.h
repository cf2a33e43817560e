#pragma once
// The tree built from tests/unit/embed/fixture under the root name "fix":
//
//   fix/B.txt "upper\n"       fix/a/one.txt "1"      fix/a/two.txt (empty)
//   fix/a.txt "alpha\n"       fix/a-b/x.bin (bytes 0..255, then escapes)
//   fix/é.txt "acute\n"       fix/deep/er/est.txt "deepest\n"

#include "embed/tree.h"

namespace embed_fixture {

const tallycard::embed::Tree& tree();

}  // namespace embed_fixture
