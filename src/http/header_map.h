#pragma once
// The header fields of a response, as a handler sets them.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallycard::http {

// Response header fields, keyed by canonical name ("content-type" becomes
// "Content-Type"). Written out in key order.
class HeaderMap {
 public:
  HeaderMap() = default;
  HeaderMap(const HeaderMap&) = default;
  HeaderMap(HeaderMap&&) noexcept = default;
  HeaderMap& operator=(const HeaderMap&) = default;
  HeaderMap& operator=(HeaderMap&&) noexcept = default;
  ~HeaderMap();  // leaves its room to the thread's next response

  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void del(std::string_view name);
  std::string_view get(std::string_view name) const;  // first value or ""
  bool has(std::string_view name) const;
  bool empty() const { return fields_.empty(); }
  // Fields sorted by key; values of one key in the order they were added.
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  friend class Response;
  using Field = std::pair<std::string, std::string>;
  static constexpr std::size_t kTypicalFields = 8;
  // A list grown past this by an unusual response is not kept.
  static constexpr std::size_t kKeptFields = 32;
  void makeRoom();
  // Lookups by a key already in canonical form, such as the server's own
  // names: no work on the key.
  std::string_view getKey(std::string_view key) const;
  bool hasKey(std::string_view key) const;
  void delKey(std::string_view key);
  std::vector<Field>::iterator lowerBound(std::string_view name);
  std::vector<Field>::const_iterator lowerBound(std::string_view name) const;

  std::vector<Field> fields_;
};

// Canonical form of a header name: first letter and every letter after a
// "-" upper case, the rest lower case. Names that are not tokens are kept.
std::string canonicalHeaderKey(std::string_view name);

}  // namespace tallycard::http
