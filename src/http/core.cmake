# Request parsing, routing, content detection and status texts: no sockets,
# so it builds fast and fuzzes alone. The router answers through HeaderMap
# and writeError, which tallycard_http_server defines (server.cmake names
# that edge back to it).
add_library(tallycard_http_core STATIC
  path.cpp
  request.cpp
  request_parser.cpp
  router.cpp
  sniff.cpp
  spread_lock.cpp
  status.cpp
)
target_include_directories(tallycard_http_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
