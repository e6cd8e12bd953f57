# Solid archives: the shared table reader and CRC, the host writer's choices.
find_package(ZLIB REQUIRED)
add_executable(solid_archive_test ${CMAKE_CURRENT_LIST_DIR}/solid_archive_test.cpp)
target_link_libraries(solid_archive_test PRIVATE sfx_package solid_fixture ZLIB::ZLIB GTest::gtest_main)
gtest_discover_tests(solid_archive_test PROPERTIES LABELS unit)
