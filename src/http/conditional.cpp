#include "http/conditional.h"

#include "http/field_names.h"

namespace tallycard::http {

namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

// The length of the entity tag ("x" or W/"x") that opens `text`, or 0 when
// it does not open with one.
std::size_t entityTagLength(std::string_view text) {
  std::size_t start = text.starts_with("W/") ? 2 : 0;
  if (text.size() - start < 2 || text[start] != '"') return 0;
  for (std::size_t i = start + 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return 0;
  }
  return 0;
}

// Scans a comma-separated list of entity tags for "*". The response has no
// entity tag, so a tag never matches; a malformed element ends the scan.
bool listHasStar(std::string_view list) {
  for (;;) {
    list = trim(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    std::size_t tag = entityTagLength(list);
    if (tag == 0) return false;
    list.remove_prefix(tag);
  }
}

bool isGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

}  // namespace

PreconditionResult checkPreconditions(const Request& request) {
  // If-Unmodified-Since and If-Modified-Since compare with the modification
  // time, which is unset: they never decide.
  if (std::string_view ifMatch = request.header("If-Match"); !ifMatch.empty() && !listHasStar(ifMatch)) {
    return PreconditionResult{.Outcome = Precondition::kFailed, .Range = {}};
  }
  if (std::string_view ifNoneMatch = request.header("If-None-Match");
      !ifNoneMatch.empty() && listHasStar(ifNoneMatch)) {
    return PreconditionResult{.Outcome = isGetOrHead(request.Method) ? Precondition::kNotModified
                                                                     : Precondition::kFailed,
                              .Range = {}};
  }
  PreconditionResult out{.Range = request.header("Range")};
  // With neither an entity tag nor a time to compare, any If-Range value
  // says the client's copy may be stale, so it gets the whole file.
  if (!out.Range.empty() && isGetOrHead(request.Method) && !request.header("If-Range").empty()) {
    out.Range = {};
  }
  return out;
}

void writeNotModified(ResponseWriter& response) {
  HeaderMap& header = response.header();
  header.del(field::kContentType);
  header.del(field::kContentLength);
  header.del(field::kContentEncoding);
  response.writeHeader(304);
}

}  // namespace tallycard::http
