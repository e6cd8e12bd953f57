// The decoder built as the stub builds it, under its own name so that it can
// live beside the host build in one program.
#define WP32_DECODER_SMALL
#define DecodeBlock DecodeBlockSmall
#include "format/block_decoder.cpp"  // NOLINT(bugprone-suspicious-include): the point of this file
