# tallycard_http_server: the response writer, the error answer, handler
# aborts, the Date text, the connections, the workers' event loops and the
# accept loop.
add_library(tallycard_http_server STATIC
  abort.cpp
  connection.cpp
  date.cpp
  event_loop.cpp
  handler.cpp
  program_image.cpp
  request_stream.cpp
  response.cpp
  server.cpp
  stack_trace.cpp
  usable_cpus.cpp
)
target_include_directories(tallycard_http_server PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tallycard_http_server PUBLIC tallycard_http_core tallycard_log Threads::Threads
                      ${CMAKE_DL_LIBS})
# The abort log line names the functions on the stack: they must be in the
# executable's dynamic symbol table.
target_link_options(tallycard_http_server INTERFACE -rdynamic)
# The router (core) answers through this library's header map and error
# answer, and this library parses with the core: a cycle of two static
# libraries, which the linker resolves when each names the other.
target_link_libraries(tallycard_http_core INTERFACE tallycard_http_server)
