#pragma once
// Writing a whole byte string to a file descriptor.

#include <string_view>

namespace tallycard::log {

// Writes all of `bytes` to `fd`, going on after short writes and signal
// interruptions. Returns false when the descriptor refuses more bytes
// (the rest is dropped: there is nowhere left to report it).
bool writeAll(int fd, std::string_view bytes);

}  // namespace tallycard::log
