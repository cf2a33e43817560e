/*
 * Looks up header fields by a linear scan of Headers in stored order.
 */
#include "http/request.h"

#include "text/ascii.h"

namespace tallycard::http {

std::string_view Request::header(std::string_view name) const {
  for (const HeaderField& field : Headers) {
    if (text::equalsIgnoringCase(field.Name, name)) return field.Value;
  }
  // A field with an empty value gives the same; hasHeader() tells them apart.
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  for (const HeaderField& field : Headers) {
    if (text::equalsIgnoringCase(field.Name, name)) return true;
  }
  return false;
}

}  // namespace tallycard::http
