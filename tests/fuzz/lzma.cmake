# The LZMA decoder (against liblzma) and the x86 filter.
pkg_check_modules(LZMA_FUZZ IMPORTED_TARGET liblzma)
if(LZMA_FUZZ_FOUND)
  add_fuzz_target(NAME lzma_decoder_fuzz
    SOURCES lzma_decoder_fuzz.cpp
            ${PROJECT_ROOT}/format/lzma_decoder.cpp
            ${PROJECT_ROOT}/format/x86_filter.cpp
            ${PROJECT_ROOT}/tests/unit/lzma_small_decoder.cpp
    LIBS PkgConfig::LZMA_FUZZ)
endif()
