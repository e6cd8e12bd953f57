# Block decoder and archive format. The decoder is built twice: as the host
# builds it (from wp32_format) and as the stub builds it (small_block_decoder).
add_library(codec_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/reference_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_stream_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guard_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/small_block_decoder.cpp)
target_include_directories(codec_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_ROOT})
target_link_libraries(codec_test_support PUBLIC wp32_format)

add_executable(block_decoder_test ${CMAKE_CURRENT_LIST_DIR}/block_decoder_test.cpp)
target_link_libraries(block_decoder_test PRIVATE codec_test_support GTest::gtest_main)
gtest_discover_tests(block_decoder_test PROPERTIES LABELS unit)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/archive_format_test.cpp)
  add_executable(archive_format_test ${CMAKE_CURRENT_LIST_DIR}/archive_format_test.cpp)
  target_link_libraries(archive_format_test PRIVATE codec_test_support GTest::gtest_main)
  gtest_discover_tests(archive_format_test PROPERTIES LABELS unit)
endif()
