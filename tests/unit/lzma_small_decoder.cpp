// The decoder built as the stub builds it, under its own names so that it
// can live beside the host build in one program.
#define WP32_DECODER_SMALL
#define LzmaDecoderInit       LzmaDecoderInitSmall
#define LzmaDecode            LzmaDecodeSmall
#define LzmaDecoderResetState LzmaDecoderResetStateSmall
#include "format/lzma_decoder.cpp"  // NOLINT(bugprone-suspicious-include): the point of this file
