// Icon files made byte by byte for the tests of sfx build --icon: bitmaps
// with their masks, and real PNG images (zlib), at any size and depth.
#ifndef WP32_TESTS_ICON_FIXTURE_H
#define WP32_TESTS_ICON_FIXTURE_H

#include <cstdint>
#include <span>
#include <vector>

namespace icon_fixture {

using Bytes = std::vector<std::uint8_t>;

struct ImageShape {
    unsigned size = 32;  // width and height, 1..256
    unsigned bits = 32;  // of a bitmap: 1, 4, 8, 24 or 32; a PNG is always 32-bit RGBA
    bool png = false;
};

// A bitmap icon image: BITMAPINFOHEADER (height doubled), palette, colour bits, mask.
Bytes BitmapImage(unsigned size, unsigned bits);
// A PNG image of size x size pixels, RGBA, that any PNG reader decodes.
Bytes PngImage(unsigned size);
// An .ico file of these images, in this order.
Bytes IconFile(std::span<const ImageShape> images);

}  // namespace icon_fixture

#endif
