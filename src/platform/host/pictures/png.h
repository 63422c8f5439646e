// PNG pictures of the screen as the monitor shows it. Snapshots are 8-bit RGB: 640x480 in
// graphics mode, the text screen as 640x400 (80x25 cells of the 8x16 font). The pictures
// the station keeps (saved pictures, grabs, exports) are 4-bit indexed colour, the sixteen
// colours as shown through the palette and the DAC, with text chunks naming the station,
// the time and the settings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/vga.h"

namespace host {

// False when the file cannot be written (errno tells why when the system said so).
bool write_png(const machine::Vga &vga, const std::string &path);

// The picture as 8-bit RGB triples, row by row, with its size.
void screen_rgb(const machine::Vga &vga, std::vector<std::uint8_t> &rgb, int &width, int &height);

// A 16-colour screen: rows from the top, two pixels a byte with the left one in the high
// nibble (the layout of a saved picture file), and the colour each index shows as.
struct IndexedPicture {
    static constexpr int width = machine::Vga::width;
    static constexpr int height = machine::Vga::height;
    static constexpr std::size_t bytes = std::size_t(width / 2) * height;
    std::vector<std::uint8_t> packed;
    std::array<std::array<std::uint8_t, 3>, 16> colours{}; // 8-bit red, green, blue
};

// The 8-bit colours of the VGA's sixteen indices, through its palette and DAC.
std::array<std::array<std::uint8_t, 3>, 16> shown_colours(const machine::Vga &vga);

// The graphics screen now. The caller is on the system's thread or holds the VGA's mutex.
IndexedPicture indexed_screen(const machine::Vga &vga);

struct PngText {
    std::string key, value; // Latin-1 keyword, and its text
};

// The picture as a PNG file's bytes, with one text chunk for each text (tEXt, or iTXt for a
// text that is not ASCII). False, with why,
// when the encoder fails.
bool encode_png(const IndexedPicture &picture, const std::vector<PngText> &texts,
                std::vector<std::uint8_t> &png, std::string &error);

} // namespace host
