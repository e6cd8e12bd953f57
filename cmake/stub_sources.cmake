# The stub's own code, compiled twice: for Windows (stub.exe) and for the host
# against the POSIX emulation (host stub, tests only).
set(STUB_SOURCES
  ${PROJECT_ROOT}/installer/run_installer.cpp
  ${PROJECT_ROOT}/context/texts.cpp
  ${PROJECT_ROOT}/payload/staging.cpp
  ${PROJECT_ROOT}/payload/extraction.cpp
  ${PROJECT_ROOT}/payload/registration.cpp
  ${PROJECT_ROOT}/format/archive_format.cpp
  ${PROJECT_ROOT}/format/block_decoder.cpp
)
