// Tree lookups: the input is a path, looked up in the program's two trees
// and in a tree whose root holds two directories, one named before "."
// and one after it. Checks that the lookup that splits the path once at
// its last "/" finds what the lookup that checks every element first
// finds: the same entry, the same listing for a directory, the same
// failure text otherwise; and that whatever it finds is the entry of that
// very path.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "embed/tree.h"
#include "embed/trees.h"

namespace {

using namespace tallycard::embed;

void check(bool condition) {
  if (!condition) std::abort();
}

// Rows in the generator's order, by parent, then name: the parents "-a"
// and "-a/y" sort before ".", the root's, and "b" after it.
constexpr Entry kRows[] = {
    {"-a/x", "1"}, {"-a/y/", ""}, {"-a/y/z", "3"}, {"-a/", ""}, {"b/", ""}, {"b/x", "2"},
};
constexpr Tree kOddRoot{kRows};

std::vector<std::string> listing(File file) {
  std::vector<std::string> names;
  for (const DirEntry& entry : file.readDir(-1).Entries) names.emplace_back(entry.Info.Name);
  return names;
}

void compare(const Tree& tree, std::string_view path) {
  const OpenResult fast = tree.open(path);
  const OpenResult checked = tree.openChecked(path);
  check(fast.Handle.has_value() == checked.Handle.has_value());
  check(fast.Err.has_value() == !fast.Handle.has_value());
  if (!fast.Handle) {
    check(fast.Err->message() == checked.Err->message());
    return;
  }
  check(fast.Handle->path() == checked.Handle->path());
  check(fast.Handle->isDir() == checked.Handle->isDir());
  // What was found is this path's own entry.
  std::string_view found = fast.Handle->path();
  if (found != "." && found.back() == '/') found.remove_suffix(1);
  check(found == path);
  if (fast.Handle->isDir()) check(listing(*fast.Handle) == listing(*checked.Handle));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  compare(templates(), path);
  compare(publicContent(), path);
  compare(kOddRoot, path);
  return 0;
}
