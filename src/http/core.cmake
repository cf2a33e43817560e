add_library(tallycard_http_core STATIC path.cpp)
target_include_directories(tallycard_http_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
