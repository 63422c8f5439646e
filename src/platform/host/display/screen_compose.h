// The VGA as a monitor shows it, in 0xRRGGBB pixels: what the window uploads and what the
// page's canvas draws, so both show the same colours bit for bit.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/machine/vga.h"

namespace host {

constexpr int text_cell_width = 8, text_cell_height = 16;
constexpr int text_screen_width = machine::Vga::text_columns * text_cell_width; // 640
constexpr int text_screen_height = machine::Vga::text_rows * text_cell_height;  // 400

// A VGA blinks its text cursor once every 16 frames at 70 Hz: on for this long, then off.
constexpr auto cursor_half_period = std::chrono::microseconds(16 * 1'000'000 / 70 / 2);
// The cursor's phase this long after a display began to show the screen.
inline bool cursor_shown(std::chrono::steady_clock::duration since_start) {
    return (since_start / cursor_half_period) % 2 == 0;
}

// The frame the VGA shows, as 0xRRGGBB pixels: the picture a snapshot holds (640x480 in
// graphics mode, 640x400 in text mode), with the text cursor when cursor_on.
void compose_frame(const machine::Vga &vga, bool cursor_on, std::vector<std::uint32_t> &pixels,
                   int &width, int &height);

// The graphics screen kept as ARGB pixels (640x480): only the framebuffer rows marked in
// `rows` are converted again through palette and DAC.
void compose_graphics_rows(const machine::Vga &vga, const std::bitset<machine::Vga::height> &rows,
                           std::vector<std::uint32_t> &pixels);
// The runs of marked rows, first and last of each, top to bottom.
std::vector<std::pair<int, int>> row_runs(const std::bitset<machine::Vga::height> &rows);

} // namespace host
