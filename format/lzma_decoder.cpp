#include "format/lzma_decoder.h"

LzmaStatus LzmaDecoderInit(LzmaDecoder* decoder, uint8_t, uint8_t* dict, uint32_t dictSize,
                           uint64_t unpackedSize)
{
    decoder->dict = dict;
    decoder->dictSize = dictSize;
    decoder->outSize = unpackedSize;
    return LZMA_DATA_ERROR;
}

LzmaStatus LzmaDecode(LzmaDecoder*, const uint8_t*, uint32_t, bool, uint32_t* consumed)
{
    *consumed = 0;
    return LZMA_DATA_ERROR;
}
