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
}

// After a mode set the palette maps index i to the EGA code of the sixteen standard
// colours, and DAC registers 0..63 hold every rgbRGB code: 42 for a two-thirds bit plus 21
// for a one-third bit in each channel.
void Vga::load_standard_colours() {
    static constexpr std::uint8_t ega[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                             0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    for (int i = 0; i < 16; ++i) palette[i] = ega[i];
    for (int code = 0; code < 64; ++code) {
        auto level = [code](int two_thirds_bit, int one_third_bit) {
            return std::uint8_t(((code >> two_thirds_bit) & 1) * 42 +
                                ((code >> one_third_bit) & 1) * 21);
        };
        dac[code] = Rgb6{level(2, 5), level(1, 4), level(0, 3)};
    }
    for (int i = 64; i < 256; ++i) dac[i] = Rgb6{0, 0, 0};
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
        for (int x = 0; x < cell_width; ++x) p[x] = (bits & (0x80 >> x)) ? ink : 0;
    }
}

void Vga::set_dac(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::lock_guard lock(mutex);
    dac[index & 255] = Rgb6{std::uint8_t(r & dac_max), std::uint8_t(g & dac_max),
                            std::uint8_t(b & dac_max)};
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
    bump();
}

void Vga::mark_rows(int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, height - 1);
    bool fresh = false;
    for (int w = first / 64; w <= last / 64 && first <= last; ++w) {
        int lo = std::max(first, w * 64) - w * 64, hi = std::min(last, w * 64 + 63) - w * 64;
        std::uint64_t bits = (hi == 63 ? ~std::uint64_t(0) : (std::uint64_t(1) << (hi + 1)) - 1) &
                             ~((std::uint64_t(1) << lo) - 1);
        std::atomic<std::uint64_t> &word = changed_rows_[std::size_t(w)];
        if ((word.load(std::memory_order_relaxed) & bits) != bits) {
            word.fetch_or(bits, std::memory_order_relaxed);
            fresh = true;
        }
    }
    if (fresh) bump();
}

void Vga::bump() {
    version.fetch_add(1, std::memory_order_release);
    if (int fd = change_fd.load(); fd >= 0 && change_fd.compare_exchange_strong(fd, -1)) {
        std::uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
}

std::bitset<Vga::height> Vga::take_changed_rows() {
    std::bitset<height> rows;
    for (int w = 0; w < row_words; ++w) {
        std::uint64_t bits = changed_rows_[std::size_t(w)].exchange(0, std::memory_order_acquire);
        for (int b = 0; b < 64 && w * 64 + b < height; ++b)
            if (bits >> b & 1) rows.set(std::size_t(w * 64 + b));
    }
    return rows;
}

} // namespace machine
