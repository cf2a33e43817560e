#include "http/header_map.h"

#include "reuse/thread_spare.h"
#include "text/ascii.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tallycard::http {

namespace {

// Byte classes for header names: RFC 9110 token characters, with the
// letters told apart by case.
enum : std::uint8_t {
  kNotToken = 0,
  kTokenOther = 1,
  kLowerLetter = 2,
  kUpperLetter = 3,
};

constexpr std::array<std::uint8_t, 256> kNameClasses = [] {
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

// Whether canonicalizing leaves `name` as it is: it already is canonical,
// or it is no token and so is kept. One pass, by table: every header
// lookup asks.
bool isCanonical(std::string_view name) {
  bool canonical = true;
  bool upper = true;  // the next letter should be upper case
  for (unsigned char c : name) {
    const std::uint8_t kind = kNameClasses[c];
    if (kind == kNotToken) return true;
    if (kind == (upper ? kLowerLetter : kUpperLetter)) canonical = false;
    upper = c == '-';
  }
  return canonical;
}

void canonicalizeInPlace(char* name, std::size_t length) {
  bool upper = true;
  for (std::size_t i = 0; i < length; ++i) {
    char& c = name[i];
    c = upper ? text::toUpper(c) : text::toLower(c);
    upper = c == '-';
  }
}

// The canonical key of a name being looked up, without allocating for the
// names that are already canonical or short.
class LookupKey {
 public:
  explicit LookupKey(std::string_view name) {
    if (isCanonical(name)) {
      view_ = name;
    } else if (name.size() <= sizeof inline_) {
      std::memcpy(inline_, name.data(), name.size());
      canonicalizeInPlace(inline_, name.size());
      view_ = {inline_, name.size()};
    } else {
      heap_ = canonicalHeaderKey(name);
      view_ = heap_;
    }
  }
  LookupKey(const LookupKey&) = delete;
  LookupKey& operator=(const LookupKey&) = delete;
  std::string_view view() const { return view_; }

 private:
  char inline_[64];
  std::string heap_;
  std::string_view view_;
};

}  // namespace

std::string canonicalHeaderKey(std::string_view name) {
  std::string key(name);
  if (!isCanonical(name)) canonicalizeInPlace(key.data(), key.size());
  return key;
}

std::vector<HeaderMap::Field>::iterator HeaderMap::lowerBound(std::string_view key) {
  return std::lower_bound(fields_.begin(), fields_.end(), key,
                          [](const Field& field, std::string_view k) { return field.first < k; });
}

std::vector<HeaderMap::Field>::const_iterator HeaderMap::lowerBound(std::string_view key) const {
  return std::lower_bound(fields_.begin(), fields_.end(), key,
                          [](const Field& field, std::string_view k) { return field.first < k; });
}

namespace {
using SpareFields = reuse::ThreadSpare<std::vector<std::pair<std::string, std::string>>, 4>;
}  // namespace

// A response carries a handful of fields: room for them at once, from what
// the thread's last response left, instead of growing one by one in memory
// allocated anew for every response.
void HeaderMap::makeRoom() {
  fields_ = SpareFields::take();
  if (fields_.capacity() < kTypicalFields) fields_.reserve(kTypicalFields);
}

HeaderMap::~HeaderMap() {
  if (fields_.capacity() == 0 || fields_.capacity() > kKeptFields) return;
  fields_.clear();
  SpareFields::give(std::move(fields_));
}

void HeaderMap::set(std::string_view name, std::string value) {
  const LookupKey key(name);
  auto first = lowerBound(key.view());
  if (first == fields_.end() || first->first != key.view()) {
    if (fields_.capacity() == 0) {
      makeRoom();
      first = lowerBound(key.view());
    }
    fields_.emplace(first, std::string(key.view()), std::move(value));
    return;
  }
  first->second = std::move(value);
  auto last = first + 1;
  while (last != fields_.end() && last->first == key.view()) ++last;
  fields_.erase(first + 1, last);
}

void HeaderMap::add(std::string_view name, std::string value) {
  const LookupKey key(name);
  if (fields_.capacity() == 0) makeRoom();
  auto at = lowerBound(key.view());
  while (at != fields_.end() && at->first == key.view()) ++at;
  fields_.emplace(at, std::string(key.view()), std::move(value));
}

void HeaderMap::del(std::string_view name) {
  if (fields_.empty()) return;  // nothing to canonicalise the name for
  const LookupKey key(name);
  delKey(key.view());
}

std::string_view HeaderMap::get(std::string_view name) const {
  if (fields_.empty()) return {};
  const LookupKey key(name);
  return getKey(key.view());
}

bool HeaderMap::has(std::string_view name) const {
  if (fields_.empty()) return false;
  const LookupKey key(name);
  return hasKey(key.view());
}

void HeaderMap::delKey(std::string_view key) {
  if (fields_.empty()) return;
  auto first = lowerBound(key);
  auto last = first;
  while (last != fields_.end() && last->first == key) ++last;
  fields_.erase(first, last);
}

std::string_view HeaderMap::getKey(std::string_view key) const {
  if (fields_.empty()) return {};
  auto at = lowerBound(key);
  if (at == fields_.end() || at->first != key) return {};
  return at->second;
}

bool HeaderMap::hasKey(std::string_view key) const {
  if (fields_.empty()) return false;
  auto at = lowerBound(key);
  return at != fields_.end() && at->first == key;
}

}  // namespace tallycard::http
