/*
 * Builds icon test data in memory by appending bytes to a growing vector. An icon file is made in
 * two passes: the images are encoded first, because the directory in front of them states each
 * one's size and offset, and then the directory and the images are written in the same order.
 * Bitmap numbers go out little-endian, PNG numbers big-endian.
 */
#include "icon_fixture.h"

#include <zlib.h>

#include <string>

namespace icon_fixture {
namespace {

void Le16(Bytes& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Le32(Bytes& out, std::uint32_t v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}
void Be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// The length field counts the data alone, while the CRC covers type and data, so both are joined
// in typed before the checksum is taken.
void Chunk(Bytes& png, const char* type, const Bytes& data) {
    Be32(png, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    Be32(png, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

}  // namespace

Bytes BitmapImage(unsigned size, unsigned bits) {
    Bytes out;
    const unsigned palette = bits <= 8 ? 1u << bits : 0;
    Le32(out, 40);
    Le32(out, size);
    // The doubled height counts the colour rows and the mask rows together.
    Le32(out, 2 * size);
    Le16(out, 1);
    Le16(out, bits);
    for (int i = 0; i < 6; ++i) Le32(out, 0);  // compression, image size, resolution, colours
    for (unsigned i = 0; i < palette; ++i) Le32(out, (i * 0x00255075u) & 0x00FFFFFFu);
    // Rows are padded to whole 32-bit words: 16 pixels at 24 bits are 384 bits, so 48 bytes of
    // colour, and the 16-bit mask row takes 4 bytes.
    const unsigned colourRow = (size * bits + 31) / 32 * 4, maskRow = (size + 31) / 32 * 4;
    // A diagonal stripe of colour over a transparent ground.
    for (unsigned y = 0; y < size; ++y)
        for (unsigned x = 0; x < colourRow; ++x) out.push_back(static_cast<std::uint8_t>((x + y) * 37));
    for (unsigned y = 0; y < size; ++y)
        for (unsigned x = 0; x < maskRow; ++x) out.push_back(static_cast<std::uint8_t>(y % 2 ? 0x0F : 0xF0));
    return out;
}

Bytes PngImage(unsigned size) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Be32(header, size);
    Be32(header, size);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits per channel, RGBA
    Chunk(png, "IHDR", header);
    Bytes raw;
    for (unsigned y = 0; y < size; ++y) {
        raw.push_back(0);  // no filter
        for (unsigned x = 0; x < size; ++x)
            raw.insert(raw.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0x80, 0xFF});
    }
    // compressBound gives the worst case for the buffer; compress2 then sets length to the bytes
    // really used, and the resize drops the rest.
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(length);
    compress2(packed.data(), &length, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(length);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", {});
    return png;
}

Bytes IconFile(std::span<const ImageShape> images) {
    std::vector<Bytes> data;
    for (const ImageShape& shape : images)
        data.push_back(shape.png ? PngImage(shape.size) : BitmapImage(shape.size, shape.bits));
    Bytes out;
    Le16(out, 0);
    Le16(out, 1);
    Le16(out, static_cast<unsigned>(images.size()));
    // Image data begins behind the 6-byte header and 16 bytes per image, at 38 for two images.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const ImageShape& shape = images[i];
        const unsigned bits = shape.png ? 32 : shape.bits;
        // A size of 256 does not fit in the byte and is stored as 0, which the format reads as
        // 256.
        out.push_back(static_cast<std::uint8_t>(shape.size & 0xFF));
        out.push_back(static_cast<std::uint8_t>(shape.size & 0xFF));
        // Palette size for shallow bitmaps, 16 at 4 bits; 8 bits would need 256, so it is written
        // as 0 like the depths without a palette.
        out.push_back(static_cast<std::uint8_t>(bits < 8 ? 1u << bits : 0));
        out.push_back(0);
        Le16(out, 1);
        Le16(out, bits);
        Le32(out, static_cast<std::uint32_t>(data[i].size()));
        Le32(out, offset);
        offset += static_cast<std::uint32_t>(data[i].size());
    }
    for (const Bytes& d : data) out.insert(out.end(), d.begin(), d.end());
    return out;
}

}  // namespace icon_fixture
