# Request framing over real sockets: every way of declaring a body that a
# front end and this server might read apart, each followed by a pipelined
# request.
add_executable(http_smuggling_test ${CMAKE_CURRENT_LIST_DIR}/smuggling_test.cpp)
target_link_libraries(http_smuggling_test PRIVATE test_support GTest::gtest_main)
gtest_discover_tests(http_smuggling_test)
