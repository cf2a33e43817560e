#include "http/framing.h"

#include "text/ascii.h"

namespace tallycard::http {

namespace {

// Whether `token` (lower case letters) is one of the comma or blank
// separated elements of `value`, ignoring case.
bool hasToken(std::string_view value, std::string_view token) {
  const auto boundary = [](char c) { return c == ' ' || c == ',' || c == '\t'; };
  if (token.size() > value.size()) return false;
  for (std::size_t at = 0; at + token.size() <= value.size(); ++at) {
    if (at > 0 && !boundary(value[at - 1])) continue;
    const std::size_t end = at + token.size();
    if (end != value.size() && !boundary(value[end])) continue;
    if (text::equalsLowerCase(value.substr(at, token.size()), token)) return true;
  }
  return false;
}

}  // namespace

bool bodyAllowedForStatus(int status) {
  if (status >= 100 && status <= 199) return false;
  return status != 204 && status != 304;
}

Framing decideFraming(const FramingInput& in) {
  const FramingFields& fields = in.Fields;
  Framing out;
  out.ContentLength = in.DeclaredLength;
  out.CloseAfter = in.CloseAfter;
  const bool bodyAllowed = bodyAllowedForStatus(in.Status);
  const bool hasTE = !fields.TransferEncoding.empty();
  const bool teIdentity = fields.TransferEncoding == "identity";
  std::string_view connection = fields.Connection;  // as the head will carry it

  // The whole body is known: say how long it is, even when empty, so that
  // the connection can be reused. A HEAD handler that wrote nothing may just
  // not have looked, so it gets no length.
  if (in.HandlerDone && !hasTE && bodyAllowed && !fields.HasContentLength &&
      (!in.Request.Head || in.BufferedLength > 0)) {
    out.ContentLength = static_cast<std::int64_t>(in.BufferedLength);
    out.AddLength = true;
  }
  bool hasLength = out.ContentLength != -1;

  if (in.Request.Wants10KeepAlive && (in.Request.Head || hasLength || !bodyAllowed)) {
    if (!fields.HasConnection) out.Connection = "keep-alive";
  } else if (!in.Request.Http11 || in.Request.WantsClose) {
    out.CloseAfter = true;
  }
  if (connection == "close") out.CloseAfter = true;
  // Whatever follows on the wire may still be that body.
  if (in.Request.UnreadContinueBody) out.CloseAfter = true;
  if (!out.CloseAfter && in.Request.BodyTooLarge) {
    out.CloseAfter = true;
    out.DropConnection = true;
    connection = {};
    out.Connection = "close";
  }

  if (bodyAllowed) {
    out.DetectType = !fields.HasContentType && !fields.HasContentEncoding && !hasTE && in.HasBodyBytes;
  } else {
    if (in.Status == 304) out.DropContentType = true;
    out.DropContentLength = true;
    out.DropTransferEncoding = true;
  }
  out.AddDate = !fields.HasDate;

  if (hasLength && hasTE && !teIdentity) {
    out.LengthBesideCoding = true;
    out.DropContentLength = true;
    hasLength = false;
  }

  if (in.Request.Head || !bodyAllowed || hasLength) {
    out.DropTransferEncoding = true;
  } else if (in.Request.Http11) {
    if (hasTE && teIdentity) {
      // Unframed on purpose: the end of the body is the end of the connection.
      out.CloseAfter = true;
      out.DropTransferEncoding = true;
    } else {
      out.Chunked = true;
      if (fields.TransferEncoding == "chunked") out.DropTransferEncoding = true;
    }
  } else {
    // HTTP/1.0 knows no chunks: the body ends when the connection does.
    out.CloseAfter = true;
    out.DropTransferEncoding = true;
  }
  if (out.Chunked) out.DropContentLength = true;

  if (out.CloseAfter && !hasToken(connection, "close")) {
    out.DropConnection = true;
    if (in.Request.Http11) {
      out.Connection = "close";
    } else if (out.Connection == "keep-alive") {
      out.Connection = {};
    }
  }
  return out;
}

}  // namespace tallycard::http
