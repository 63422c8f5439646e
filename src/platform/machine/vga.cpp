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
    std::uint8_t *p = &pixels[std::size_t(row) * cell_height * width + column * cell_width];
    for (int y = 0; y < cell_height; ++y, p += width) {
        unsigned bits = font8x16[ch][y];
        for (int x = 0; x < cell_width; ++x)
            p[x] = (bits & (0x80 >> x)) ? ink : 0;
    }
}

void Vga::set_dac(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::lock_guard lock(mutex);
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
    for (auto &word : changed_rows_)
        word.store(~std::uint64_t(0), std::memory_order_relaxed);
    bump(3);
}

void Vga::mark_rows(int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, height - 1);
    std::uint64_t fresh = 0;
    for (int w = first / rows_per_word; w <= last / rows_per_word && first <= last; ++w) {
        int lo = std::max(first, w * rows_per_word) - w * rows_per_word;
        int hi = std::min(last, w * rows_per_word + rows_per_word - 1) - w * rows_per_word;
        // Both marks of rows lo..hi.
        std::uint64_t bits =
            (hi == rows_per_word - 1 ? ~std::uint64_t(0) : (std::uint64_t(1) << (2 * hi + 2)) - 1) &
            ~((std::uint64_t(1) << (2 * lo)) - 1);
        std::atomic<std::uint64_t> &word = changed_rows_[std::size_t(w)];
        if ((word.load(std::memory_order_relaxed) & bits) != bits)
            fresh |= ~word.fetch_or(bits, std::memory_order_relaxed) & bits;
    }
    if (fresh) bump((fresh & window_bits ? 1u : 0u) | (fresh & page_bits ? 2u : 0u));
}

void Vga::bump(unsigned viewers) {
    auto wake = [](std::atomic<std::uint64_t> &counter, std::atomic<int> &fd_slot) {
        counter.fetch_add(1, std::memory_order_release);
        if (int fd = fd_slot.load(); fd >= 0 && fd_slot.compare_exchange_strong(fd, -1)) {
            std::uint64_t one = 1;
            (void)!write(fd, &one, sizeof one);
        }
    };
    if (viewers & 1) wake(version, change_fd);
    if (viewers & 2) wake(page_version, page_change_fd);
}

std::bitset<Vga::height> Vga::take_changed_rows(Viewer viewer) {
    std::bitset<height> rows;
    unsigned shift = viewer == Viewer::window ? 0 : 1;
    std::uint64_t mine = viewer == Viewer::window ? window_bits : page_bits;
    for (int w = 0; w < row_words; ++w) {
        std::uint64_t bits =
            changed_rows_[std::size_t(w)].fetch_and(~mine, std::memory_order_acquire) & mine;
        for (int b = 0; b < rows_per_word && w * rows_per_word + b < height; ++b)
            if (bits >> (2 * b + shift) & 1) rows.set(std::size_t(w * rows_per_word + b));
    }
    return rows;
}

void Vga::stop_viewing(Viewer viewer) {
    std::uint64_t mine = viewer == Viewer::window ? window_bits : page_bits;
    for (auto &word : changed_rows_)
        word.fetch_or(mine, std::memory_order_relaxed);
}

} // namespace machine
