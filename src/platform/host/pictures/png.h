// PNG pictures of the screen as the monitor shows it: 640x480 in graphics mode, the text
// screen as 640x400 (80x25 cells of the 8x16 font), every colour through the palette and
// the DAC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/vga.h"

namespace host {

// False when the file cannot be written (errno tells why when the system said so).
bool write_png(const machine::Vga &vga, const std::string &path);

// The picture as 8-bit RGB triples, row by row, with its size.
void screen_rgb(const machine::Vga &vga, std::vector<std::uint8_t> &rgb, int &width, int &height);

} // namespace host
