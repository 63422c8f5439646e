// --export on FS0.PIX as any file may be: a file longer than a picture is refused and no
// PNG is left; any other becomes FS0.png, 640x480, whose every pixel shows the colour of
// its nibble of the file (bytes a short file lacks as two pixels of index 15), one colour
// for each index and different indices in different colours. The first byte's lowest bit
// picks the grey palette, so both are tried.
#include <array>
#include <cstdint>
#include <cstdio>
#include <png.h>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/host/pictures/export.h"

namespace {

constexpr int width = 640, height = 480;
constexpr std::size_t picture_bytes = std::size_t(width) * height / 2;

bool read_rgb(const char *path, std::vector<std::uint8_t> &rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    bool right_size = image.width == width && image.height == height;
    image.format = PNG_FORMAT_RGB;
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!right_size || !png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using fuzz::require;
    fuzz::private_dir();
    fuzz::write_file("FS0.PIX", data, size);
    std::remove("FS0.png");
    bool grey = size > 0 && (data[0] & 1);
    int status = host::export_pictures({"FS0.PIX"}, grey, ".");

    std::vector<std::uint8_t> rgb;
    bool written = read_rgb("FS0.png", rgb);
    if (size > picture_bytes) {
        require(status != 0 && !written, "a file longer than a picture is refused");
        return 0;
    }
    require(status == 0 && written, "a picture no longer than 153,600 bytes is exported");
    std::array<std::array<int, 3>, 16> colour_of;
    for (auto &c : colour_of)
        c = {-1, -1, -1};
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
        unsigned byte = i / 2 < size ? data[i / 2] : 0xFF;
        unsigned index = i % 2 ? byte & 15 : byte >> 4;
        std::array<int, 3> c = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
        if (colour_of[index][0] < 0) colour_of[index] = c;
        require(colour_of[index] == c, "every pixel of an index has that index's colour");
    }
    for (int a = 0; a < 16; ++a)
        for (int b = a + 1; b < 16; ++b)
            require(colour_of[a][0] < 0 || colour_of[b][0] < 0 || colour_of[a] != colour_of[b],
                    "different indices show different colours");
    return 0;
}
