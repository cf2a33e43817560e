#pragma once
// The header names the server itself sets and reads, checked canonical
// when compiled, so that their lookups do no work on the name.

#include "http/header_map.h"

namespace tallycard::http::field {

inline constexpr CanonicalName kAcceptRanges{"Accept-Ranges"};
inline constexpr CanonicalName kConnection{"Connection"};
inline constexpr CanonicalName kContentEncoding{"Content-Encoding"};
inline constexpr CanonicalName kContentLength{"Content-Length"};
inline constexpr CanonicalName kContentRange{"Content-Range"};
inline constexpr CanonicalName kContentType{"Content-Type"};
inline constexpr CanonicalName kLocation{"Location"};
inline constexpr CanonicalName kTransferEncoding{"Transfer-Encoding"};
inline constexpr CanonicalName kContentTypeOptions{"X-Content-Type-Options"};

}  // namespace tallycard::http::field
