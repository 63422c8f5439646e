/*
 * Turns the VGA's state into 0xRRGGBB pixels, either as a whole frame with the text cursor or as
 * just the marked graphics rows. Both paths widen 6-bit DAC levels to 8 bits and hold the VGA's
 * mutex while they read its cells, pixels or colours directly. row_runs reads only the bitset, so
 * it needs no lock.
 */
#include "platform/host/display/screen_compose.h"

#include <array>
#include <mutex>

#include "platform/host/pictures/png.h"

namespace host {

namespace {
constexpr int vga_w = machine::Vga::width, vga_h = machine::Vga::height;
constexpr int cell_w = text_cell_width, cell_h = text_cell_height;
constexpr int text_w = text_screen_width, text_h = text_screen_height;
constexpr int cursor_first_line = 13, cursor_last_line = 14; // the BIOS's underline cursor
} // namespace

void compose_frame(const machine::Vga &vga, bool cursor_on, std::vector<std::uint32_t> &pixels,
                   int &width, int &height) {
    std::vector<std::uint8_t> rgb;
    screen_rgb(vga, rgb, width, height);
    pixels.resize(std::size_t(width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] =
            std::uint32_t(rgb[3 * i]) << 16 | std::uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    if (width != text_w || height != text_h || !cursor_on) return;
    int column, row;
    std::uint32_t colour;
    {
        std::lock_guard lock(vga.mutex);
        // The lock is taken after screen_rgb has returned, so the mode may have changed since; a
        // text cursor must not be drawn from graphics state.
        if (vga.graphics) return;
        column = vga.cursor_column;
        row = vga.cursor_row;
        if (column < 0 || column >= machine::Vga::text_columns || row < 0 ||
            row >= machine::Vga::text_rows)
            return;
        // The cursor is drawn in the text colour of the cell it stands on.
        std::uint16_t cell = vga.cells[row * machine::Vga::text_columns + column];
        machine::Rgb6 c = vga.shown(std::uint8_t((cell >> 8) & 15));
        // Scales 0..63 to 0..255, rounding down: 63 gives 255, 32 gives 129.
        auto level8 = [](std::uint8_t v) { return std::uint32_t(v * 255 / 63); };
        colour = level8(c.r) << 16 | level8(c.g) << 8 | level8(c.b);
    }
    for (int y = cursor_first_line; y <= cursor_last_line; ++y)
        for (int x = 0; x < cell_w; ++x)
            pixels[std::size_t(row * cell_h + y) * width + column * cell_w + x] = colour;
}

void compose_graphics_rows(const machine::Vga &vga, const std::bitset<vga_h> &rows,
                           std::vector<std::uint32_t> &pixels) {
    // Unmarked rows keep what the caller's vector held, so pass the same one each time; rows added
    // by the resize start as 0 until marked.
    pixels.resize(std::size_t(vga_w) * vga_h);
    if (rows.none()) return;
    std::lock_guard lock(vga.mutex);
    // The 16 colours are looked up once per call; after a palette change, rows left unmarked still
    // show the old colours.
    std::array<std::uint32_t, 16> shown;
    auto level8 = [](std::uint8_t v) { return std::uint32_t(v * 255 / 63); };
    for (int i = 0; i < 16; ++i) {
        machine::Rgb6 c = vga.shown(std::uint8_t(i));
        shown[std::size_t(i)] = level8(c.r) << 16 | level8(c.g) << 8 | level8(c.b);
    }
    for (int y = 0; y < vga_h; ++y) {
        if (!rows[std::size_t(y)]) continue;
        const std::uint8_t *in = vga.pixels.data() + std::size_t(y) * vga_w;
        std::uint32_t *out = pixels.data() + std::size_t(y) * vga_w;
        for (int x = 0; x < vga_w; ++x)
            out[x] = shown[in[x] & 15];
    }
}

std::vector<std::pair<int, int>> row_runs(const std::bitset<vga_h> &rows) {
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < vga_h; ++y) {
        if (!rows[std::size_t(y)]) continue;
        int first = y;
        // Leaves y on the run's last row: marked rows 3, 4, 5 and 9 give {3, 5} and {9, 9}.
        while (y + 1 < vga_h && rows[std::size_t(y + 1)])
            ++y;
        runs.push_back({first, y});
    }
    return runs;
}

} // namespace host
