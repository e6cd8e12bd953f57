# The stub's own code, compiled twice: for Windows (stub.exe) and for the host
# against the POSIX emulation (host stub, tests only).
set(STUB_SOURCES
  ${PROJECT_ROOT}/installer/run_installer.cpp
  ${PROJECT_ROOT}/context/install_context.cpp
  ${PROJECT_ROOT}/context/text_routines.cpp
  ${PROJECT_ROOT}/payload/file_routines.cpp
  ${PROJECT_ROOT}/payload/staging.cpp
  ${PROJECT_ROOT}/payload/extraction.cpp
  ${PROJECT_ROOT}/payload/entry_target.cpp
  ${PROJECT_ROOT}/payload/block_extraction.cpp
  ${PROJECT_ROOT}/payload/registration.cpp
  ${PROJECT_ROOT}/format/archive_format.cpp
  ${PROJECT_ROOT}/format/block_decoder.cpp
  ${PROJECT_ROOT}/format/lzma_decoder.cpp
  ${PROJECT_ROOT}/format/x86_filter.cpp
  ${PROJECT_ROOT}/format/solid_archive.cpp
  ${PROJECT_ROOT}/payload/solid_extraction.cpp
)
