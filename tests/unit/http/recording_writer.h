#pragma once
// A response writer that keeps what a handler did: the status, the header
// fields as they stood when the status was set, and the body bytes.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/response.h"

namespace tallycard::http::testing {

class RecordingWriter final : public ResponseWriter {
 public:
  HeaderMap& header() override { return header_; }

  void writeHeader(int status, std::source_location) override {
    if (Status != 0) return;
    Status = status;
    Fields = header_.fields();
  }

  void write(std::string_view bytes) override {
    if (Status == 0) writeHeader(200, std::source_location::current());
    Body.append(bytes);
  }

  void writeStatic(std::string_view bytes) override { write(bytes); }

  int Status = 0;  // 0 until written
  std::vector<std::pair<std::string, std::string>> Fields;
  std::string Body;

 private:
  HeaderMap header_;
};

}  // namespace tallycard::http::testing
