#pragma once
// The file server's view of an embedded tree.

#include <string>

#include "embed/tree.h"
#include "http/file_system.h"
#include "http/handler.h"

namespace tallycard::http {

// Every failure of the tree but "file does not exist" maps to kOther.
class TreeFileSystem final : public FileSystem {
 public:
  explicit TreeFileSystem(const embed::Tree& tree) : tree_(tree) {}
  FsOpenResult open(std::string_view path) const override;

 private:
  const embed::Tree& tree_;
};

// The static file route over `tree`: strips `prefix` and serves the rest of
// the path from the tree. The tree must outlive the handler.
Handler makeTreeHandler(std::string prefix, const embed::Tree& tree);

}  // namespace tallycard::http
