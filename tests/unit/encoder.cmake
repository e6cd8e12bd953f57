# Compressor round trips through the real decoders, the stub's build of the
# decoder included when the codec tests provide it.
add_executable(encoder_test
  ${CMAKE_CURRENT_LIST_DIR}/encoder_round_trip_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_stream_test.cpp)
target_include_directories(encoder_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_ROOT})
target_link_libraries(encoder_test PRIVATE sfx_encoder format GTest::gtest_main)
if(TARGET codec_test_support)
  target_link_libraries(encoder_test PRIVATE codec_test_support)
  target_compile_definitions(encoder_test PRIVATE SFX_TEST_SMALL_DECODER)
endif()
gtest_discover_tests(encoder_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
