#pragma once
// A response writer that keeps what a handler did: the status, the header
// fields as they stood when the status was set, and the body bytes, with
// every piece written by reference as it was passed.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/response.h"

namespace tallycard::testing {

class RecordingWriter final : public http::ResponseWriter {
 public:
  http::HeaderMap& header() override { return header_; }

  void writeHeader(int status, std::source_location) override {
    ++StatusCalls;
    if (Status != 0) return;
    Status = status;
    Sent = header_;
  }

  void write(std::string_view bytes) override {
    if (Status == 0) writeHeader(200, std::source_location::current());
    Body += bytes;
  }

  void writeStatic(std::string_view bytes) override {
    write(bytes);
    StaticViews.push_back(bytes);
  }

  // The fields as they stood when the status was set, in key order.
  const std::vector<std::pair<std::string, std::string>>& fields() const { return Sent.fields(); }
  // A field as it stood when the status was set; "" when absent.
  std::string_view sent(std::string_view name) const { return Sent.get(name); }
  bool sentHas(std::string_view name) const { return Sent.has(name); }

  int Status = 0;  // 0 until written
  int StatusCalls = 0;
  http::HeaderMap Sent;  // the header when the status was written
  std::string Body;
  std::vector<std::string_view> StaticViews;  // every writeStatic, as passed

 private:
  http::HeaderMap header_;
};

}  // namespace tallycard::testing
