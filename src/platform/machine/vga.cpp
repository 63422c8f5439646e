/*
 * Switches between text and graphics, draws console glyphs, and tracks which pixels each display
 * still has to copy. Drawing raises marks in one atomic word per row; a display's version moves
 * when its marks were empty, or on a full touch. The display then takes its marks, which clears
 * them and re-arms that notification. The mode and DAC setters hold the mutex themselves, so a
 * caller must not already own it.
 */
#include "platform/machine/vga.h"

#include <algorithm>
#include <cstdint>
#include <unistd.h>

#include "platform/machine/fonts.h"

namespace machine {

namespace {
constexpr int dac_max = 63;
constexpr int cell_width = 8;
constexpr int cell_height = 16;
} // namespace

Vga::Vga() {
    cells.fill(0x0720); // blank, light grey on black
    load_standard_colours();
    stop_viewing(Viewer::page); // until a page looks
}

// After a mode set the palette maps index i to the EGA code of the sixteen standard
// colours, and DAC registers 0..63 hold every rgbRGB code: 42 for a two-thirds bit plus 21
// for a one-third bit in each channel.
void Vga::load_standard_colours() {
    // These are six-bit codes, not DAC values: 0x14 sets bits 4 and 2, which the loop below turns
    // into red 42, green 21, blue 0.
    static constexpr std::uint8_t ega[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                             0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    for (int i = 0; i < 16; ++i)
        palette[i] = ega[i];
    for (int code = 0; code < 64; ++code) {
        auto level = [code](int two_thirds_bit, int one_third_bit) {
            return std::uint8_t(((code >> two_thirds_bit) & 1) * 42 +
                                ((code >> one_third_bit) & 1) * 21);
        };
        dac[code] = Rgb6{level(2, 5), level(1, 4), level(0, 3)};
    }
    for (int i = 64; i < 256; ++i)
        dac[i] = Rgb6{0, 0, 0};
}

void Vga::set_text_mode() {
    std::lock_guard lock(mutex);
    // Restore only when leaving graphics; a repeated text mode set would otherwise replace the
    // live cursor with a stale saved one.
    if (graphics) {
        cursor_column = text_cursor_column_;
        cursor_row = text_cursor_row_;
    }
    graphics = false;
    load_standard_colours();
    touch();
}

void Vga::set_graphics_mode() {
    std::lock_guard lock(mutex);
    // A second graphics mode set must not save the graphics cursor over the text one.
    if (!graphics) {
        text_cursor_column_ = cursor_column;
        text_cursor_row_ = cursor_row;
    }
    graphics = true;
    cursor_column = 0;
    cursor_row = 0;
    pixels.fill(0);
    load_standard_colours();
    touch();
}

void Vga::draw_console_char(int column, int row, unsigned char ch, std::uint8_t colour) {
    if (column < 0 || column >= width / cell_width || row < 0 || row >= graphics_text_rows) return;
    std::uint8_t ink = colour & 15;
    // Column 3, row 2 starts at 2 * 16 * 640 + 3 * 8 = 20504; bit 0x80 of each font byte is the
    // leftmost pixel.
    std::uint8_t *p = &pixels[std::size_t(row) * cell_height * width + column * cell_width];
    for (int y = 0; y < cell_height; ++y, p += width) {
        unsigned bits = font8x16[ch][y];
        for (int x = 0; x < cell_width; ++x)
            p[x] = (bits & (0x80 >> x)) ? ink : 0;
    }
}

void Vga::set_dac(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::lock_guard lock(mutex);
    // Out-of-range values wrap rather than clamp: index 256 becomes 0, and so does a channel of
    // 64.
    dac[index & 255] =
        Rgb6{std::uint8_t(r & dac_max), std::uint8_t(g & dac_max), std::uint8_t(b & dac_max)};
    touch();
}

std::string Vga::text_row(int r) const {
    std::string row(text_columns, ' ');
    for (int c = 0; c < text_columns; ++c)
        if (char ch = char(cells[r * text_columns + c] & 0xFF)) row[c] = ch;
    return row;
}

void Vga::touch() {
    for (auto &row : marks_)
        row.store(all_marked, std::memory_order_relaxed);
    bump(3);
}

void Vga::mark_rect(int left, int top, int right, int bottom) {
    left = std::max(left, 0);
    right = std::min(right, width - 1);
    top = std::max(top, 0);
    bottom = std::min(bottom, height - 1);
    if (left > right || top > bottom) return;
    std::uint32_t want = wanted(unsigned(left), unsigned(right));
    std::uint32_t fresh = 0;
    for (int y = top; y <= bottom; ++y) {
        std::atomic<std::uint32_t> &row = marks_[std::size_t(y)];
        std::uint32_t old = row.load(std::memory_order_relaxed);
        // Each byte takes the larger value, so marks only widen. Columns 16..39 want the pair 125,
        // 5; a row holding 120, 3 is raised to 125, 5. A failed exchange reloads old, and the test
        // runs again, so concurrent marks or a take are not lost.
        while (!covered(old, want)) {
            std::uint32_t raised = 0;
            for (int shift = 0; shift < 32; shift += 8)
                raised |= std::max(old >> shift & 0xFF, want >> shift & 0xFF) << shift;
            if (row.compare_exchange_weak(old, raised, std::memory_order_relaxed)) {
                // A display's marks of the row were empty: its version moves.
                if (!(old & window_marks)) fresh |= 1;
                if (!(old & page_marks)) fresh |= 2;
                break;
            }
        }
    }
    if (fresh) bump(fresh);
}

void Vga::bump(unsigned viewers) {
    auto wake = [](std::atomic<std::uint64_t> &counter, std::atomic<int> &fd_slot) {
        // The counter moves before the descriptor is read. The exchange to -1 claims the
        // descriptor, so a burst of bumps writes once until the display sets it again.
        counter.fetch_add(1, std::memory_order_release);
        if (int fd = fd_slot.load(); fd >= 0 && fd_slot.compare_exchange_strong(fd, -1)) {
            std::uint64_t one = 1;
            (void)!write(fd, &one, sizeof one);
        }
    };
    if (viewers & 1) wake(version, change_fd);
    if (viewers & 2) wake(page_version, page_change_fd);
}

Vga::Changes Vga::take_changes(Viewer viewer) {
    Changes changes;
    std::uint32_t mine = viewer == Viewer::window ? window_marks : page_marks;
    unsigned shift = viewer == Viewer::window ? 0 : 16;
    constexpr int last_block = width / mark_columns - 1;
    for (int y = 0; y < height; ++y) {
        // Fetching and clearing in one step leaves no gap for a mark to vanish in, and the other
        // display's bytes stay untouched.
        std::uint32_t marks =
            marks_[std::size_t(y)].fetch_and(~mine, std::memory_order_acquire) >> shift;
        int from = int(marks & 0xFF), to = int(marks >> 8 & 0xFF);
        if (!from || !to) {
            changes.first[std::size_t(y)] = 1;
            changes.last[std::size_t(y)] = 0;
            continue;
        }
        // Undoes the encoding: 125, 5 gives columns 16..39. A full mark of 127, 127 gives 0..639,
        // because the last block is capped at 79.
        changes.first[std::size_t(y)] = std::int16_t(std::max(0, 127 - from) * mark_columns);
        changes.last[std::size_t(y)] =
            std::int16_t(std::min(to - 1, last_block) * mark_columns + mark_columns - 1);
    }
    return changes;
}

std::bitset<Vga::height> Vga::take_changed_rows(Viewer viewer) {
    Changes changes = take_changes(viewer);
    std::bitset<height> rows;
    for (int y = 0; y < height; ++y)
        if (changes.row(y)) rows.set(std::size_t(y));
    return rows;
}

void Vga::stop_viewing(Viewer viewer) {
    // Sets bytes to 127, not 255, since covered() needs the top bit of every byte clear.
    std::uint32_t mine = all_marked & (viewer == Viewer::window ? window_marks : page_marks);
    for (auto &row : marks_)
        row.fetch_or(mine, std::memory_order_relaxed);
}

} // namespace machine
