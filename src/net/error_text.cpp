#include "net/error_text.h"

#include <system_error>

namespace tallycard::net {

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string errorText(int error) { return lowerFirst(std::system_category().message(error)); }

}  // namespace tallycard::net
