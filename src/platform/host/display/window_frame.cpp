/*
 * Brings a stored RGB picture in line with the VGA's state and reports which rectangles of it
 * changed. WindowFrame::update holds the VGA's lock throughout, picks the places to redraw,
 * converts them and draws the text cursor last. Graphics marks and differing text cells both
 * become row spans, which span_rects merges into a limited number of rectangles. The palette, DAC,
 * cells and cursor last drawn are remembered, and the next call measures change against them.
 */
#include "platform/host/display/window_frame.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/host/display/screen_compose.h"
#include "platform/machine/fonts.h"

namespace host {

namespace {
using machine::Vga;
constexpr int cell_w = text_cell_width, cell_h = text_cell_height;
constexpr int cursor_first_line = 13, cursor_last_line = 14; // the BIOS's underline cursor

std::uint32_t rgb8(machine::Rgb6 c) {
    auto level8 = [](std::uint8_t v) { return std::uint32_t(v * 255 / 63); };
    return level8(c.r) << 16 | level8(c.g) << 8 | level8(c.b);
}
} // namespace

// One pass down the rows grows a single open rectangle and emits it when a row does not fit. Spans
// include both end columns; x stays in the caller's units while rows are multiplied by row_height.
std::vector<FrameRect> span_rects(const std::int16_t *first, const std::int16_t *last, int rows,
                                  int row_height) {
    std::vector<FrameRect> rects;
    int x0 = 0, x1 = -1, y0 = 0; // the open rectangle, rows y0..y-1, when x0 <= x1
    long changed = 0;            // the pixels of its rows' spans
    // Leaves the rectangle empty (x1 < x0), so closing twice emits nothing the second time.
    auto close = [&](int y) {
        if (x0 <= x1)
            rects.push_back(FrameRect{x0, y0 * row_height, x1 - x0 + 1, (y - y0) * row_height});
        x1 = x0 - 1;
    };
    for (int y = 0; y < rows; ++y) {
        int a = first[y], b = last[y];
        if (a > b) {
            close(y);
            continue;
        }
        // A row joins the rectangle when its span overlaps or touches it and the rectangle
        // stays at most twice what changed in it (a slope starts a new one now and then).
        int u0 = std::min(x0, a), u1 = std::max(x1, b);
        // Spans 0..9 and 10..19 on two rows join: 20 x 2 = 40 is within 2 * 20. A third row of
        // 20..29 does not, as 30 x 3 = 90 exceeds 2 * 30.
        if (x0 <= x1 && a <= x1 + 1 && b + 1 >= x0 &&
            long(u1 - u0 + 1) * (y - y0 + 1) <= 2 * (changed + b - a + 1)) {
            x0 = u0;
            x1 = u1;
            changed += b - a + 1;
            continue;
        }
        close(y);
        x0 = a;
        x1 = b;
        y0 = y;
        changed = b - a + 1;
    }
    close(rows);
    // Too many to send one by one: neighbours (in the order of their rows) are joined in
    // pairs until few enough are left.
    while (int(rects.size()) > WindowFrame::most_rects) {
        // Each pass halves the count, rounding up: 100 becomes 50. The joined boxes may overlap or
        // cover unchanged pixels, which costs time but not correctness, as conversion reads the
        // VGA's present state.
        std::vector<FrameRect> joined;
        for (std::size_t i = 0; i < rects.size(); i += 2) {
            if (i + 1 == rects.size()) {
                joined.push_back(rects[i]);
                break;
            }
            const FrameRect &p = rects[i], &q = rects[i + 1];
            int x = std::min(p.x, q.x), y = std::min(p.y, q.y);
            joined.push_back(FrameRect{x, y, std::max(p.x + p.w, q.x + q.w) - x,
                                       std::max(p.y + p.h, q.y + q.h) - y});
        }
        rects.swap(joined);
    }
    return rects;
}

WindowFrame::Update WindowFrame::update(const Vga &vga, const Vga::Changes &changes,
                                        bool cursor_on) {
    Update u;
    // Held until the return, so the palette, cells and pixels read below, also by the convert
    // functions, belong to one moment.
    std::lock_guard lock(vga.mutex);
    bool graphics = vga.graphics;
    int height = graphics ? Vga::height : text_screen_height;
    // A new palette or DAC entry recolours pixels whose bytes did not change, so comparing cells
    // or pixels alone would not find it.
    bool look =
        vga.palette != palette_ || std::memcmp(vga.dac.data(), dac_.data(), sizeof dac_) != 0;
    if (!valid_ || graphics != graphics_ || look) {
        valid_ = true;
        graphics_ = graphics;
        palette_ = vga.palette;
        dac_ = vga.dac;
        for (int i = 0; i < 16; ++i)
            colours_[std::size_t(i)] = rgb8(vga.shown(std::uint8_t(i)));
        height_ = height;
        pixels_.resize(std::size_t(width()) * std::size_t(height));
        u.whole = true;
        u.rects.push_back(FrameRect{0, 0, width(), height});
        cursor_column_ = cursor_row_ = -1;
        cells_ = vga.cells;
    } else if (graphics) {
        u.rects = span_rects(changes.first.data(), changes.last.data(), Vga::height);
    } else {
        // The cells that differ from those shown, and the cursor's old and new cells when
        // it moved or blinked.
        std::array<std::int16_t, Vga::text_rows> first, last;
        // An empty row has first past the end and last at -1, so mark() needs no special case and
        // span_rects skips rows left untouched.
        first.fill(Vga::text_columns);
        last.fill(-1);
        auto mark = [&](int column, int row) {
            if (column < 0 || row < 0) return;
            first[std::size_t(row)] = std::int16_t(std::min<int>(first[std::size_t(row)], column));
            last[std::size_t(row)] = std::int16_t(std::max<int>(last[std::size_t(row)], column));
        };
        for (int row = 0; row < Vga::text_rows; ++row)
            for (int column = 0; column < Vga::text_columns; ++column) {
                std::size_t i = std::size_t(row * Vga::text_columns + column);
                if (vga.cells[i] != cells_[i]) mark(column, row);
            }
        cells_ = vga.cells;
        int column = -1, row = -1;
        if (cursor_on && vga.cursor_column >= 0 && vga.cursor_column < Vga::text_columns &&
            vga.cursor_row >= 0 && vga.cursor_row < Vga::text_rows) {
            column = vga.cursor_column;
            row = vga.cursor_row;
        }
        // Blinking off makes the new position -1: the old cell is marked and converted again
        // without the cursor, and mark() ignores the -1.
        if (column != cursor_column_ || row != cursor_row_) {
            mark(cursor_column_, cursor_row_);
            mark(column, row);
        }
        for (int r = 0; r < Vga::text_rows; ++r)
            if (first[std::size_t(r)] <= last[std::size_t(r)]) {
                // The span must reach the last cell's right edge: with 8-pixel cells, columns 2..4
                // become 16..39. Ending short of it would make convert_cells drop that cell.
                first[std::size_t(r)] = std::int16_t(first[std::size_t(r)] * cell_w);
                last[std::size_t(r)] = std::int16_t(last[std::size_t(r)] * cell_w + cell_w - 1);
            }
        u.rects = span_rects(first.data(), last.data(), Vga::text_rows, cell_h);
    }
    for (const FrameRect &r : u.rects)
        graphics ? convert_graphics(vga, r) : convert_cells(vga, r);
    // Drawn on each text update with the cursor on, since conversion may have just overwritten it.
    // Where its cell was not converted, the same pixels get the same colour, so u.rects still
    // covers what changed.
    if (!graphics) {
        // The cursor, in the text colour of the cell it stands on, over what was converted.
        cursor_column_ = cursor_row_ = -1;
        if (cursor_on && vga.cursor_column >= 0 && vga.cursor_column < Vga::text_columns &&
            vga.cursor_row >= 0 && vga.cursor_row < Vga::text_rows) {
            cursor_column_ = vga.cursor_column;
            cursor_row_ = vga.cursor_row;
            std::uint16_t cell =
                vga.cells[std::size_t(cursor_row_ * Vga::text_columns + cursor_column_)];
            std::uint32_t colour = colours_[(cell >> 8) & 15];
            for (int y = cursor_first_line; y <= cursor_last_line; ++y)
                std::fill_n(pixels_.data() + std::size_t(cursor_row_ * cell_h + y) * Vga::width +
                                std::size_t(cursor_column_ * cell_w),
                            cell_w, colour);
        }
    }
    return u;
}

// Both buffers are Vga::width pixels to a row, so one offset serves for both. The & 15 keeps the
// index inside colours_ whatever the byte holds.
void WindowFrame::convert_graphics(const Vga &vga, const FrameRect &r) {
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::uint8_t *in = vga.pixels.data() + std::size_t(y) * Vga::width + std::size_t(r.x);
        std::uint32_t *out = pixels_.data() + std::size_t(y) * Vga::width + std::size_t(r.x);
        for (int x = 0; x < r.w; ++x)
            out[x] = colours_[in[x] & 15];
    }
}

// Text: the character in the low byte, the text colour in attribute bits 3-0, the
// background in bits 6-4. The rectangle lies on whole cells.
void WindowFrame::convert_cells(const Vga &vga, const FrameRect &r) {
    for (int y = r.y; y < r.y + r.h; ++y) {
        int row = y / cell_h, line = y % cell_h;
        std::uint32_t *out = pixels_.data() + std::size_t(y) * Vga::width;
        for (int column = r.x / cell_w; column < (r.x + r.w) / cell_w; ++column) {
            std::uint16_t cell = vga.cells[std::size_t(row * Vga::text_columns + column)];
            unsigned bits = machine::font8x16[cell & 0xFF][line];
            // Cell 0x1F41 is character 0x41 in colour 15 on colour 1; the cell's top bit is masked
            // off. The font row's bit 7 is the leftmost pixel.
            std::uint32_t fg = colours_[(cell >> 8) & 15], bg = colours_[(cell >> 12) & 7];
            for (int x = 0; x < cell_w; ++x)
                out[column * cell_w + x] = (bits & (0x80 >> x)) ? fg : bg;
        }
    }
}

} // namespace host
