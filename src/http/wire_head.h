#pragma once
// The head of a response as it goes on the wire: the status line, the
// handler's fields, the fields the server adds, the empty line.

#include <string_view>

#include "http/byte_arena.h"
#include "http/framing.h"
#include "http/header_map.h"

namespace tallycard::http {

// Appends the head of a response of `status`: the handler's `fields` as
// framing left them, then Date (`date`), Content-Length, Content-Type
// (`contentType` unless empty), Connection and Transfer-Encoding as
// `framing` decided them, then the empty line.
void appendHead(ByteArena& out, int status, const HeaderMap& fields, const Framing& framing,
                std::string_view contentType, std::string_view date);

// Appends the head of an interim (1xx) response: its status line and the
// handler's fields but Content-Length and Transfer-Encoding.
void appendInterimHead(ByteArena& out, int status, const HeaderMap& fields);

}  // namespace tallycard::http
