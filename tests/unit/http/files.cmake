# The static file route: Range parsing, preconditions, multipart bodies,
# the extension type table and the handler over an in-memory file system.
add_executable(http_files_test
  conditional_test.cpp
  file_server_test.cpp
  mime_test.cpp
  multipart_test.cpp
  ranges_test.cpp)
target_link_libraries(http_files_test PRIVATE tallycard_http_files test_support GTest::gtest_main)
# The case tables name only the fields that matter to each case.
target_compile_options(http_files_test PRIVATE -Wno-missing-field-initializers)
target_compile_definitions(http_files_test PRIVATE TALLYCARD_HTTP_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
gtest_discover_tests(http_files_test)

# The route over the program's public tree, through the router and the real
# server on a loopback socket.
if(EXISTS ${PROJECT_SOURCE_DIR}/tests/support/CMakeLists.txt)
  add_executable(http_static_e2e_test static_route_e2e_test.cpp)
  target_link_libraries(http_static_e2e_test PRIVATE tallycard_http_files tallycard_trees test_support GTest::gtest_main)
  gtest_discover_tests(http_static_e2e_test)
endif()
