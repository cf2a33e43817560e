/*
 * Lowers the first letter of std::system_category's message for an errno value; empty text passes
 * through unchanged.
 */
#include "net/error_text.h"

#include "text/ascii.h"

#include <system_error>

namespace tallycard::net {

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = text::toLower(text[0]);
  return text;
}

std::string errorText(int error) { return lowerFirst(std::system_category().message(error)); }

}  // namespace tallycard::net
