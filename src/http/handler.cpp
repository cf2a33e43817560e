#include "http/handler.h"

#include "http/field_names.h"

#include <string>

namespace tallycard::http {

void writeError(ResponseWriter& response, std::string_view message, int status,
                std::source_location caller) {
  HeaderMap& header = response.header();
  // A length set for the response that failed would not fit this one.
  header.del(field::kContentLength);
  header.set(field::kContentType, "text/plain; charset=utf-8");
  header.set(field::kContentTypeOptions, "nosniff");
  response.writeHeader(status, caller);
  // One write, so that a long message forms one chunk like a short one.
  std::string body;
  body.reserve(message.size() + 1);
  body += message;
  body += '\n';
  response.write(body);
}

}  // namespace tallycard::http
