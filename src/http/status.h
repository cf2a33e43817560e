#pragma once
// Reason phrases for the status line.

#include <string_view>

namespace tallycard::http {

// The reason phrase of a status code ("Not Found" for 404), or "" for a
// code that has none; the writer then falls back to "status code <n>".
std::string_view statusText(int code);

}  // namespace tallycard::http
