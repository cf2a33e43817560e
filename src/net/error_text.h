#pragma once
// The system's texts for failures, as error lines show them.

#include <string>

namespace tallycard::net {

// The system's text for error number `error` ("connection reset by peer"),
// its first letter in lower case: it stands inside an error line.
std::string errorText(int error);

// `text` with its first letter in lower case.
std::string lowerFirst(std::string text);

}  // namespace tallycard::net
