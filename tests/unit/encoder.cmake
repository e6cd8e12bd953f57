# Compressor round trips through the real decoders, the stub's build of the
# decoder included.
add_executable(encoder_test
  ${CMAKE_CURRENT_LIST_DIR}/encoder_round_trip_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_stream_test.cpp)
target_include_directories(encoder_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_ROOT})
target_link_libraries(encoder_test PRIVATE sfx_encoder format codec_test_support GTest::gtest_main)
target_compile_definitions(encoder_test PRIVATE SFX_TEST_SMALL_DECODER)
gtest_discover_tests(encoder_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
