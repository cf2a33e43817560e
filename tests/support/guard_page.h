#pragma once
// Bytes placed so that they end where a page the process may not touch
// begins (PROT_NONE): a scan or parser that reads a byte past their end
// faults at once, where bytes cut out of a longer buffer would hand it
// valid bytes.

#include <cstddef>
#include <string_view>

namespace tallycard::testing {

class GuardedBytes {
 public:
  // A copy of `bytes` whose last byte is the last before the guard page.
  // Aborts the test program when the pages cannot be mapped.
  explicit GuardedBytes(std::string_view bytes);
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  std::string_view view() const { return {data_, size_}; }

 private:
  char* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tallycard::testing
