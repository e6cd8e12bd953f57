# The LZMA decoder against liblzma, and the x86 filter's gain (see the source).
# The decoder a second time as the stub builds it (-Oz, WP32_DECODER_SMALL),
# under other names, for the stub's speed.
add_library(lzma_decoder_oz OBJECT ${PROJECT_ROOT}/format/lzma_decoder.cpp)
target_include_directories(lzma_decoder_oz PRIVATE ${PROJECT_ROOT})
target_compile_options(lzma_decoder_oz PRIVATE -Oz)
target_compile_definitions(lzma_decoder_oz PRIVATE WP32_DECODER_SMALL LzmaDecode=LzmaDecodeOz
  LzmaDecoderInit=LzmaDecoderInitOz LzmaDecoderResetState=LzmaDecoderResetStateOz)
add_executable(lzma_decoder_bench ${CMAKE_CURRENT_LIST_DIR}/lzma_decoder_bench.cpp $<TARGET_OBJECTS:lzma_decoder_oz>)
target_include_directories(lzma_decoder_bench PRIVATE ${PROJECT_ROOT})
target_link_libraries(lzma_decoder_bench PRIVATE format PkgConfig::BENCH_PEERS)
