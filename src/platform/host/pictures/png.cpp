#include "platform/host/pictures/png.h"

#include <array>
#include <cerrno>
#include <png.h>

#include "platform/machine/fonts.h"

namespace host {

namespace {

constexpr int cell_width = 8;
constexpr int cell_height = 16;

// The DAC's 6-bit levels on the 8-bit scale.
std::uint8_t level8(std::uint8_t v) { return std::uint8_t(v * 255 / 63); }

} // namespace

void screen_rgb(const machine::Vga &vga, std::vector<std::uint8_t> &rgb, int &width, int &height) {
    using machine::Vga;
    bool graphics;
    std::array<std::uint8_t, 16> palette;
    std::array<machine::Rgb6, 256> dac;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint16_t, Vga::text_columns * Vga::text_rows> cells;
    {
        std::lock_guard lock(vga.mutex);
        graphics = vga.graphics;
        palette = vga.palette;
        dac = vga.dac;
        if (graphics)
            pixels.assign(vga.pixels.begin(), vga.pixels.end());
        else
            cells = vga.cells;
    }
    // The sixteen colours an index or attribute nibble shows as.
    std::array<std::array<std::uint8_t, 3>, 16> shown;
    for (int i = 0; i < 16; ++i) {
        machine::Rgb6 c = dac[palette[i] & 63];
        shown[i] = {level8(c.r), level8(c.g), level8(c.b)};
    }
    width = Vga::width;
    height = graphics ? Vga::height : Vga::text_rows * cell_height;
    rgb.resize(std::size_t(width) * height * 3);
    std::uint8_t *out = rgb.data();
    if (graphics) {
        for (std::uint8_t index : pixels) {
            const auto &c = shown[index & 15];
            *out++ = c[0];
            *out++ = c[1];
            *out++ = c[2];
        }
        return;
    }
    // Text: character in the low byte, text colour in attribute bits 3-0, background in
    // bits 6-4.
    for (int y = 0; y < height; ++y) {
        int row = y / cell_height, line = y % cell_height;
        for (int column = 0; column < Vga::text_columns; ++column) {
            std::uint16_t cell = cells[row * Vga::text_columns + column];
            unsigned bits = machine::font8x16[cell & 0xFF][line];
            unsigned attribute = cell >> 8;
            const auto &fg = shown[attribute & 15];
            const auto &bg = shown[(attribute >> 4) & 7];
            for (int x = 0; x < cell_width; ++x) {
                const auto &c = (bits & (0x80 >> x)) ? fg : bg;
                *out++ = c[0];
                *out++ = c[1];
                *out++ = c[2];
            }
        }
    }
}

bool write_png(const machine::Vga &vga, const std::string &path) {
    std::vector<std::uint8_t> rgb;
    int width, height;
    screen_rgb(vga, rgb, width, height);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    errno = 0;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        if (errno == 0) errno = EIO;
        png_image_free(&image);
        return false;
    }
    return true;
}

} // namespace host
