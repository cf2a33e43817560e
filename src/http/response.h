#pragma once
// What a handler writes its answer to.

#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallycard::http {

// Response header fields, keyed by canonical name ("content-type" becomes
// "Content-Type"). Written out in key order.
class HeaderMap {
 public:
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void del(std::string_view name);
  std::string_view get(std::string_view name) const;  // first value or ""
  bool has(std::string_view name) const;
  bool empty() const { return fields_.empty(); }
  // Fields sorted by key; values of one key in the order they were added.
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Canonical form of a header name: first letter and every letter after a
// "-" upper case, the rest lower case. Names that are not tokens are kept.
std::string canonicalHeaderKey(std::string_view name);

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  virtual HeaderMap& header() = 0;
  // Sets the status; the headers are fixed from then on. A second call is
  // ignored and logged as superfluous, naming the caller.
  virtual void writeHeader(int status,
                           std::source_location caller = std::source_location::current()) = 0;
  // Body bytes, copied. Writes 200 first when no status was set.
  virtual void write(std::string_view bytes) = 0;
  // Body bytes that live as long as the process (the embedded trees): sent
  // by reference, never copied.
  virtual void writeStatic(std::string_view bytes) = 0;
};

}  // namespace tallycard::http
