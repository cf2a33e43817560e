# Parser, chunked decoder and content detection: the core library alone.
add_executable(http_core_test
  chunked_decoder_test.cpp
  request_parser_test.cpp
  sniff_test.cpp
)
target_link_libraries(http_core_test PRIVATE tallycard_http_core GTest::gtest_main)
gtest_discover_tests(http_core_test)

# The router writes through HeaderMap and writeError, which come with the
# server library; its test waits until they exist.
if(EXISTS ${PROJECT_SOURCE_DIR}/src/http/response.cpp AND EXISTS ${PROJECT_SOURCE_DIR}/src/http/handler.cpp)
  add_executable(http_router_test router_test.cpp)
  target_link_libraries(http_router_test PRIVATE tallycard_http_core tallycard_http_server GTest::gtest_main)
  gtest_discover_tests(http_router_test)
endif()
