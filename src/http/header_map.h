#pragma once
// The header fields of a response, as a handler sets them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reuse/spares.h"
#include "text/ascii.h"

namespace tallycard::http {

namespace header_detail {

// Byte classes for header names: RFC 9110 token characters, with the
// letters told apart by case.
enum : std::uint8_t {
  kNotToken = 0,
  kTokenOther = 1,
  kLowerLetter = 2,
  kUpperLetter = 3,
};

inline constexpr std::array<std::uint8_t, 256> kNameClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    if (text::isLower(ch)) {
      classes[c] = kLowerLetter;
    } else if (text::isUpper(ch)) {
      classes[c] = kUpperLetter;
    } else if (text::isTokenChar(ch)) {
      classes[c] = kTokenOther;
    }
  }
  return classes;
}();

}  // namespace header_detail

// Whether canonicalizing leaves `name` as it is: it already is canonical,
// or it is no token and so is kept. One pass, by table: every header
// lookup by a name given at run time asks.
constexpr bool isCanonicalHeaderKey(std::string_view name) {
  using namespace header_detail;
  bool canonical = true;
  bool upper = true;  // the next letter should be upper case
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const std::uint8_t kind = kNameClasses[c];
    if (kind == kNotToken) return true;
    if (kind == (upper ? kLowerLetter : kUpperLetter)) canonical = false;
    upper = c == '-';
  }
  return canonical;
}

// A header name the server's own code spells, found canonical when it is
// compiled: lookups by it skip the per-byte check.
class CanonicalName {
 public:
  consteval explicit CanonicalName(std::string_view name) : name_(name) {
    if (name.empty() || !isCanonicalHeaderKey(name)) throw "a header name that is not canonical";
  }
  constexpr std::string_view view() const { return name_; }

 private:
  std::string_view name_;
};


// Response header fields, keyed by canonical name ("content-type" becomes
// "Content-Type"). Written out in key order.
class HeaderMap {
 public:
  using FieldList = std::vector<std::pair<std::string, std::string>>;
  // A list grown past this by an unusual response is not worth keeping.
  static constexpr std::size_t kKeptFields = 32;

  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void del(std::string_view name);
  std::string_view get(std::string_view name) const;  // first value or ""
  bool has(std::string_view name) const;
  // The same, by a name known canonical.
  void set(CanonicalName name, std::string value) { setKey(name.view(), std::move(value)); }
  void del(CanonicalName name) { delKey(name.view()); }
  std::string_view get(CanonicalName name) const { return getKey(name.view()); }
  bool has(CanonicalName name) const { return hasKey(name.view()); }
  bool empty() const { return fields_.empty(); }
  // Fields sorted by key; values of one key in the order they were added.
  const FieldList& fields() const { return fields_; }

  // The list's room, for its owner to keep for the next map: adoptRoom()
  // takes an empty list, releaseRoom() empties this one and gives it.
  void adoptRoom(FieldList&& room) { fields_ = std::move(room); }
  FieldList releaseRoom() {
    fields_.clear();
    return std::move(fields_);
  }

 private:
  using Field = FieldList::value_type;
  static constexpr std::size_t kTypicalFields = 8;
  void makeRoom();
  // Lookups by a key already in canonical form: no work on the key.
  void setKey(std::string_view key, std::string value);
  std::string_view getKey(std::string_view key) const;
  bool hasKey(std::string_view key) const;
  void delKey(std::string_view key);
  std::vector<Field>::iterator lowerBound(std::string_view name);
  std::vector<Field>::const_iterator lowerBound(std::string_view name) const;

  FieldList fields_;
};

// Emptied field lists a worker keeps for its next responses' headers.
using FieldListSpares = reuse::Spares<HeaderMap::FieldList, 4>;

// Canonical form of a header name: first letter and every letter after a
// "-" upper case, the rest lower case. Names that are not tokens are kept.
std::string canonicalHeaderKey(std::string_view name);

}  // namespace tallycard::http
