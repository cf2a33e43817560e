/*
 * Maps enough whole pages for the bytes plus one more, bars access to that last page, and copies
 * the bytes right up against it; the destructor unmaps the lot.
 */
#include "guard_page.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tallycard::testing {

GuardedBytes::GuardedBytes(std::string_view bytes) : size_(bytes.size()) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up: with 4096-byte pages, 10 bytes take one data page, 4097 take two, and none leave
  // only the guard.
  const std::size_t dataPages = (bytes.size() + page - 1) / page;
  mappingSize_ = (dataPages + 1) * page;
  void* mapping = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    std::perror("guard page: mmap");
    std::abort();
  }
  mapping_ = static_cast<char*>(mapping);
  char* const guard = mapping_ + dataPages * page;
  if (mprotect(guard, page, PROT_NONE) != 0) {
    std::perror("guard page: mprotect");
    std::abort();
  }
  char* const data = guard - bytes.size();
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  data_ = data;
}

GuardedBytes::~GuardedBytes() { munmap(mapping_, mappingSize_); }

}  // namespace tallycard::testing
