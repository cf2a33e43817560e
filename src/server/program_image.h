#pragma once
// Where bytes of the program's own read-only data (the embedded trees) lie
// in its executable file, so that large ones can go to a socket straight
// from the page cache with sendfile(2) instead of being copied through a
// write.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tallycard::server {

// Opens the executable and maps its read-only segments; only the first call
// does anything. Called when the server starts, while descriptors are free.
// Without /proc, or should the file not hold what is in memory, every
// lookup answers nullopt and responses are written as before.
void openProgramImage();

// Where all of `bytes` begin in the executable, when they lie in one of its
// read-only segments; nullopt for any other memory.
std::optional<std::int64_t> findInImage(std::string_view bytes);

// The executable, open for reading; -1 when findInImage finds nothing.
int programImageFd();

}  // namespace tallycard::server
