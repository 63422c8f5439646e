// Reading the receive screens back: text drawn in the 8x8 graphics font, found again in a
// 640x480 array of colour indices (the VGA's framebuffer or an unpacked FSn.PIX).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/fonts.h"
#include "platform/machine/vga.h"
#include "support.h"

namespace receive_support {

constexpr int width = machine::Vga::width, height = machine::Vga::height;
using Screen = std::vector<std::uint8_t>; // width x height colour indices, row by row

inline Screen framebuffer() {
    auto &p = machine::pc().vga.pixels;
    return Screen(p.begin(), p.end());
}

// FSn.PIX: 480 rows of 320 bytes, left pixel in the high nibble. Empty when the size is wrong.
inline Screen unpack_pix(const std::string &bytes) {
    if (bytes.size() != std::size_t(width * height / 2)) return {};
    Screen s(std::size_t(width * height));
    for (std::size_t i = 0; i < bytes.size(); i++) {
        auto b = std::uint8_t(bytes[i]);
        s[2 * i] = b >> 4;
        s[2 * i + 1] = b & 15;
    }
    return s;
}

inline std::uint8_t at(const Screen &s, int x, int y) {
    return s[std::size_t(y) * width + std::size_t(x)];
}

// The n characters whose 8x8 cells start at (x, y), reading pixels of colour ink as set;
// a cell that matches no printable glyph reads as '?'.
inline std::string text_at(const Screen &s, int x, int y, int n, int ink = 15) {
    std::string out;
    for (int k = 0; k < n; k++) {
        unsigned char cell[8] = {};
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++) {
                int px = x + 8 * k + c, py = y + r;
                if (px < width && py < height && at(s, px, py) == ink) cell[r] |= 0x80 >> c;
            }
        char found = '?';
        for (int ch = 32; ch < 127 && found == '?'; ch++) {
            bool same = true;
            for (int r = 0; r < 8 && same; r++) same = machine::font8x8[ch][r] == cell[r];
            if (same) found = char(ch);
        }
        out += found;
    }
    return out;
}

// The text at (x, y) of the expected length plus the blank cell after it, so a longer text
// than expected shows.
inline std::string line_at(const Screen &s, int x, int y, const std::string &expected) {
    return text_at(s, x, y, int(expected.size()) + 1);
}

} // namespace receive_support
