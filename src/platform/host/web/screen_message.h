// A screen update as the page's WebSocket carries it (the format is in screen_feed.h): the
// rectangles' pixels as indices into a colour table the client keeps, compressed when that
// makes them smaller.
#pragma once

#include <cstdint>
#include <vector>

namespace host::web {

struct ScreenRect {
    int x, y, w, h;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB, w*h of them row by row
};

// One per client: it remembers the colour table that client holds.
class ScreenMessageEncoder {
  public:
    static constexpr std::uint8_t kind = 'S';
    enum Flags : std::uint8_t { whole = 1, colour_table = 2, deflated = 4, rgb = 8 };
    static constexpr std::size_t max_colours = 256;

    // taken_us: when the oldest change the message carries was taken off the screen, in
    // microseconds of the host's UTC clock (the page measures how late it shows it).
    void encode(bool whole_screen, int width, int height, std::uint64_t taken_us,
                const std::vector<ScreenRect> &rects, std::vector<std::uint8_t> &out);

  private:
    // The index of a colour in the table, added when it is new; -1 when the table is full.
    int index_of(std::uint32_t colour);
    std::vector<std::uint32_t> table_;
    std::uint32_t last_colour_ = 0;
    int last_index_ = -1;
};

} // namespace host::web
