# The stub's own code, compiled twice: for Windows (stub.exe) and for the host
# against the POSIX emulation (host stub, tests only).
set(STUB_SOURCES
  ${PROJECT_ROOT}/installer/run_installer.cpp
  ${PROJECT_ROOT}/installer/texts.cpp
  ${PROJECT_ROOT}/payload/staging.cpp
  ${PROJECT_ROOT}/payload/extraction.cpp
  ${PROJECT_ROOT}/payload/registration.cpp
)
# Shared with the host tool; written alongside, so taken once they exist.
foreach(shared payload/archive_format.cpp decoder/block_decoder.cpp)
  if(EXISTS ${PROJECT_ROOT}/${shared})
    list(APPEND STUB_SOURCES ${PROJECT_ROOT}/${shared})
  endif()
endforeach()
