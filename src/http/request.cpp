#include "http/request.h"

namespace tallycard::http {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (static_cast<unsigned>(x - 'A') < 26u) x += 'a' - 'A';
    if (static_cast<unsigned>(y - 'A') < 26u) y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string_view Request::header(std::string_view name) const {
  for (const HeaderField& field : Headers) {
    if (equalsIgnoringCase(field.Name, name)) return field.Value;
  }
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  for (const HeaderField& field : Headers) {
    if (equalsIgnoringCase(field.Name, name)) return true;
  }
  return false;
}

}  // namespace tallycard::http
