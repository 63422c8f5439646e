// The picture the window shows, kept between frames as 0xRRGGBB pixels (640x480 in graphics
// mode, 640x400 in text mode, as compose_frame makes it) and brought up to date by
// converting only what changed: the framebuffer's marked rectangles, the text cells that
// differ from the ones shown, the cursor's cell when it blinks or moves. A mode switch, a
// palette or DAC change, or a frame lost converts it all.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/machine/vga.h"

namespace host {

struct FrameRect {
    int x, y, w, h;
};

class WindowFrame {
  public:
    static constexpr int most_rects = 64; // more changed places are joined in pairs

    struct Update {
        bool whole = false;           // the whole frame (a new size or look): show it all
        std::vector<FrameRect> rects; // else what changed, in frame pixels (none: nothing)
    };

    // Brings the frame up to date with the VGA. `changes` are the framebuffer's marks taken
    // for this display (looked at in graphics mode only); cursor_on is the text cursor's
    // blink phase.
    Update update(const machine::Vga &vga, const machine::Vga::Changes &changes, bool cursor_on);
    // The next update converts everything (the window's copy of the frame was lost).
    void invalidate() { valid_ = false; }

    const std::vector<std::uint32_t> &pixels() const { return pixels_; }
    int width() const { return machine::Vga::width; }
    int height() const { return height_; }

  private:
    void convert_graphics(const machine::Vga &vga, const FrameRect &r);
    void convert_cells(const machine::Vga &vga, const FrameRect &r);

    std::vector<std::uint32_t> pixels_;
    int height_ = 0;
    bool valid_ = false;
    // What the frame shows.
    bool graphics_ = false;
    std::array<std::uint8_t, 16> palette_{};
    std::array<machine::Rgb6, 256> dac_{};
    std::array<std::uint32_t, 16> colours_{}; // the sixteen indices as 0xRRGGBB
    std::array<std::uint16_t, machine::Vga::text_columns * machine::Vga::text_rows> cells_{};
    int cursor_column_ = -1, cursor_row_ = -1; // the cursor drawn, or -1
};

// Row spans (first..last pixel column of each row, none when first > last) as rectangles:
// a run of rows whose spans overlap or touch becomes their bounding rectangle while that is
// at most twice the spans' pixels; more than WindowFrame::most_rects rectangles are joined
// with their neighbours.
std::vector<FrameRect> span_rects(const std::int16_t *first, const std::int16_t *last, int rows,
                                  int row_height = 1);

} // namespace host
