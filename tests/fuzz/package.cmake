# The host tool's installer reader on arbitrary bytes. The reader's sources
# are compiled into the target so that they guide the fuzzer.
if(NOT COMMAND add_fuzz_target)
  return()
endif()
find_package(fmt REQUIRED)
add_fuzz_target(NAME package_reader_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_reader_fuzz.cpp
          ${PROJECT_ROOT}/sfx/package/installer_layout.cpp
          ${PROJECT_ROOT}/sfx/package/entry_name.cpp
          ${PROJECT_ROOT}/sfx/package/entry_text.cpp
          ${PROJECT_ROOT}/sfx/package/decode_budget.cpp
          ${PROJECT_ROOT}/sfx/package/byte_buffer.cpp
          ${PROJECT_ROOT}/sfx/cli/safe_text.cpp
          ${PROJECT_ROOT}/sfx/package/codepage.cpp
          ${PROJECT_ROOT}/format/archive_format.cpp
          ${PROJECT_ROOT}/format/block_decoder.cpp
  LIBS fmt::fmt)
if(TARGET package_reader_fuzz)
  target_include_directories(package_reader_fuzz PRIVATE ${PROJECT_ROOT}/sfx)
endif()
