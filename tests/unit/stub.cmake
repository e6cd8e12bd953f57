# The stub's promises as tests: what stub.exe is made of (size, flags,
# imports, sections) and that the same tree links to the same bytes.
if(NOT TARGET sfx_package)
  return()
endif()
add_executable(stub_image_test ${CMAKE_CURRENT_LIST_DIR}/stub_image_test.cpp)
target_link_libraries(stub_image_test PRIVATE sfx_package GTest::gtest_main)
target_compile_definitions(stub_image_test PRIVATE STUB_EXE="${STUB_EXE}"
  STUB_SIZE_TARGET=${STUB_SIZE_TARGET})
add_dependencies(stub_image_test win32)
gtest_discover_tests(stub_image_test PROPERTIES LABELS unit)

# A second, separate link of the stub in another folder must give the same file.
add_test(NAME unit.stub_links_alike
  COMMAND ${CMAKE_COMMAND} -DPROJECT_ROOT=${PROJECT_ROOT} -DREFERENCE=${STUB_EXE}
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/stub-again -DSTUB_SIZE_TARGET=${STUB_SIZE_TARGET}
          -P ${CMAKE_CURRENT_LIST_DIR}/stub_links_alike.cmake)
set_tests_properties(unit.stub_links_alike PROPERTIES LABELS unit TIMEOUT 300)
