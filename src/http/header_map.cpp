/*
 * Stores header fields in one vector sorted by key, with the values of a repeated name side by
 * side, so a binary search finds the first of them. The methods that take a name first turn it
 * into its canonical key through LookupKey; setKey, delKey, getKey and hasKey search for the key
 * as given, so it must already be canonical. Every insertion has to keep the order, or later
 * searches miss fields.
 */
#include "http/header_map.h"

#include "text/ascii.h"

#include <algorithm>
#include <cstring>

namespace tallycard::http {

namespace {

// Upper-cases the first letter and each one after a "-", and lower-cases the rest: "content-TYPE"
// becomes "Content-Type".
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
  // The view may point into the caller's `name`, so those characters must outlive this object.
  // Otherwise it points into inline_, for up to 64 characters, or into heap_.
  explicit LookupKey(std::string_view name) {
    if (isCanonicalHeaderKey(name)) {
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
  // A copied view_ would still point into the source object's buffer.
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
  if (!isCanonicalHeaderKey(name)) canonicalizeInPlace(key.data(), key.size());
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

// A response carries a handful of fields: room for them at once instead of
// growing one by one.
void HeaderMap::makeRoom() { fields_.reserve(kTypicalFields); }

void HeaderMap::set(std::string_view name, std::string value) {
  const LookupKey key(name);
  setKey(key.view(), std::move(value));
}

void HeaderMap::setKey(std::string_view key, std::string value) {
  // Handlers that set their fields in key order append each one.
  if (fields_.empty() || fields_.back().first < key) {
    if (fields_.capacity() == 0) makeRoom();
    fields_.emplace_back(std::string(key), std::move(value));
    return;
  }
  // The last key is not below `key` here, so the search cannot return end() and `first` can be
  // dereferenced.
  auto first = lowerBound(key);
  if (first->first != key) {
    fields_.emplace(first, std::string(key), std::move(value));
    return;
  }
  first->second = std::move(value);
  auto last = first + 1;
  while (last != fields_.end() && last->first == key) ++last;
  // Drops the other values of the name: after three adds of one name, a set leaves a single field.
  fields_.erase(first + 1, last);
}

void HeaderMap::add(std::string_view name, std::string value) {
  const LookupKey key(name);
  if (fields_.capacity() == 0) makeRoom();
  // Stepping past equal keys keeps repeated values in the order they were added, and get returns
  // the earliest.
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
  // An absent key leaves an empty range, which erases nothing.
  fields_.erase(first, last);
}

// The view refers to the stored value, so changing the map can invalidate it. An absent field and
// an empty value both give ""; hasKey tells them apart.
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
