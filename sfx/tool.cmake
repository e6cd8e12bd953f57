# The host tool: library sfx_package (reading and writing installers, shared
# with the tests and the fuzzer) and the executable sfx.
find_package(fmt REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(Threads REQUIRED)

set(SFX_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(sfx_package STATIC
  ${SFX_DIR}/package/codepage.cpp
  ${SFX_DIR}/package/entry_name.cpp
  ${SFX_DIR}/package/entry_pattern.cpp
  ${SFX_DIR}/package/install_folder.cpp
  ${SFX_DIR}/package/installer_layout.cpp
  ${SFX_DIR}/package/installer_writer.cpp
  ${SFX_DIR}/package/mapped_file.cpp
  ${SFX_DIR}/output/target_folder.cpp)
target_include_directories(sfx_package PUBLIC ${SFX_DIR} ${PROJECT_ROOT})
target_link_libraries(sfx_package PUBLIC format fmt::fmt)
target_compile_features(sfx_package PUBLIC cxx_std_20)

# The stub built in this tree, as bytes inside sfx. Off: sfx needs --stub.
option(SFX_EMBED_STUB "Embed the stub built in this tree into sfx" ON)
set(SFX_EMBEDDED_STUB_CPP ${CMAKE_CURRENT_BINARY_DIR}/embedded_stub_data.cpp)
if(SFX_EMBED_STUB)
  add_custom_command(OUTPUT ${SFX_EMBEDDED_STUB_CPP}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${STUB_EXE} -DOUTPUT=${SFX_EMBEDDED_STUB_CPP}
            -P ${SFX_DIR}/stub/embed_stub.cmake
    DEPENDS ${STUB_EXE} ${SFX_DIR}/stub/embed_stub.cmake
    COMMENT "Embedding the stub into sfx")
else()
  add_custom_command(OUTPUT ${SFX_EMBEDDED_STUB_CPP}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${SFX_EMBEDDED_STUB_CPP} -P ${SFX_DIR}/stub/embed_stub.cmake
    DEPENDS ${SFX_DIR}/stub/embed_stub.cmake)
endif()

if(TARGET sfx_encoder)
  add_executable(sfx
    ${SFX_DIR}/main.cpp
    ${SFX_DIR}/cli/console.cpp
    ${SFX_DIR}/cli/progress.cpp
    ${SFX_DIR}/commands/build.cpp
    ${SFX_DIR}/commands/build_inputs.cpp
    ${SFX_DIR}/commands/entry_table_use.cpp
    ${SFX_DIR}/commands/extract.cpp
    ${SFX_DIR}/commands/json_text.cpp
    ${SFX_DIR}/commands/list.cpp
    ${SFX_DIR}/commands/problem_report.cpp
    ${SFX_DIR}/commands/test.cpp
    ${SFX_EMBEDDED_STUB_CPP})
  target_link_libraries(sfx PRIVATE sfx_package sfx_encoder CLI11::CLI11 Threads::Threads)
  target_compile_definitions(sfx PRIVATE SFX_VERSION="${PROJECT_VERSION}")
  set_target_properties(sfx PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sfx)
  if(SFX_EMBED_STUB)
    add_dependencies(sfx win32)
  endif()
endif()
