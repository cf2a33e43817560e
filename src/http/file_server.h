#pragma once
// The static file route: maps the request path below a prefix onto a file
// system and answers with a file (whole, one range or several), a listing
// of a directory, a redirect to the path's canonical form, or an error.

#include <string>

#include "http/file_system.h"
#include "http/handler.h"

namespace tallycard::http {

// Strips `prefix` (such as "/static/") from the decoded path and from the
// raw path, if the request has one, and serves the rest from `files`; a
// request that lacks the prefix gets 404 "404 page not found". `files`
// must outlive the handler. Failures of the file system become 404, 403 or
// 500 responses; listing failures are also logged.
Handler makeStaticHandler(std::string prefix, const FileSystem& files);

}  // namespace tallycard::http
