#pragma once
// Content types by file name extension: built-in entries, completed once
// from the host's MIME database.

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tallycard::http {

class MimeTable {
 public:
  // The glob files are tried in order and the first one that opens is read
  // alone; only when none opens are all the type files read, in order.
  MimeTable(std::vector<std::string> globFiles, std::vector<std::string> typeFiles);

  // The type for `extension` (with its leading dot): looked up as given,
  // then in lower case; "" when there is none. The first call fills the
  // table; concurrent first calls wait for that one filling, later calls
  // take no lock.
  std::string_view typeByExtension(std::string_view extension) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

  // Filling is the table's only change, made once inside the const lookup.
  void fill() const;
  bool readGlobFile(const std::string& path) const;
  void readTypeFile(const std::string& path) const;
  void setType(std::string_view extension, std::string_view type) const;

  std::vector<std::string> globFiles_;
  std::vector<std::string> typeFiles_;
  mutable std::once_flag filled_;
  mutable Map exact_;
  mutable Map lower_;  // keyed by the lower-case extension
};

// The process-wide table over the host's database: the glob files
// "/usr/local/share/mime/globs2" and "/usr/share/mime/globs2", else the
// type files "/etc/mime.types", "/etc/apache2/mime.types",
// "/etc/apache/mime.types" and "/etc/httpd/conf/mime.types".
const MimeTable& hostMimeTable();

// hostMimeTable().typeByExtension(extension).
std::string_view typeByExtension(std::string_view extension);

}  // namespace tallycard::http
