# tallycard_http_files: the static file route over a file system (and the
# adapter over an embedded tree), Range parsing, multipart bodies, the
# conditional headers and the extension type table.
add_library(tallycard_http_files STATIC
  conditional.cpp
  file_server.cpp
  mime.cpp
  multipart.cpp
  ranges.cpp
  tree_file_system.cpp)
target_include_directories(tallycard_http_files PUBLIC ${PROJECT_SOURCE_DIR}/src)
# writeError and the response's header map live in the server library.
target_link_libraries(tallycard_http_files PUBLIC tallycard_http_core tallycard_http_server tallycard_embed tallycard_log)
