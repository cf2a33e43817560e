# Request parsing, routing, content detection and status texts: no Asio,
# so it builds fast and fuzzes alone. The router writes through the
# response writer interface, whose HeaderMap and writeError come with
# tallycard_http_server: link both (tallycard_http does).
add_library(tallycard_http_core STATIC
  path.cpp
  request.cpp
  request_parser.cpp
  router.cpp
  sniff.cpp
  status.cpp
)
target_include_directories(tallycard_http_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
