# The request stream, the response writer, the header map, the error
# answer, the Date text, address texts and where the executable holds the
# embedded bytes, the CPU quota: no sockets.
add_executable(http_server_test request_stream_test.cpp response_test.cpp socket_address_test.cpp
                               usable_cpus_test.cpp
                               program_image_test.cpp)
target_link_libraries(http_server_test PRIVATE tallycard_http_core tallycard_http_server tallycard_trees
                      test_support GTest::gtest_main)
gtest_discover_tests(http_server_test)
