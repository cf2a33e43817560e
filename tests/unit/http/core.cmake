# Parser, chunked decoder and content detection: the core library alone.
add_executable(http_core_test
  chunked_decoder_test.cpp
  request_parser_test.cpp
  sniff_test.cpp
  spread_lock_test.cpp
)
target_link_libraries(http_core_test PRIVATE tallycard_http_core GTest::gtest_main)
gtest_discover_tests(http_core_test)

# The router answers through the server library's HeaderMap and writeError.
add_executable(http_router_test router_test.cpp)
target_link_libraries(http_router_test PRIVATE tallycard_http_core tallycard_http_server GTest::gtest_main)
gtest_discover_tests(http_router_test)
