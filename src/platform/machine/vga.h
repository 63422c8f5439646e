// The VGA: an 80x25 text screen of character cells with a cursor, and the 640x480
// 16-colour graphics mode with its framebuffer of colour indices, 16 palette registers of
// 6-bit colour codes and the 256-entry DAC. A backend shows whichever mode is on.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <mutex>
#include <string>

namespace machine {

struct Rgb6 {
    std::uint8_t r, g, b; // DAC scale 0..63
};

class Vga {
  public:
    static constexpr int text_columns = 80;
    static constexpr int text_rows = 25;
    static constexpr int width = 640;
    static constexpr int height = 480;

    Vga();

    // Text mode. A cell holds the character in its low byte and the attribute (background
    // colour in bits 6-4, text colour in bits 3-0) in its high byte.
    std::array<std::uint16_t, text_columns * text_rows> cells{};
    int cursor_column = 0; // 0-based
    int cursor_row = 0;

    // Graphics mode.
    bool graphics = false;
    std::array<std::uint8_t, width * height> pixels{};
    std::array<std::uint8_t, 16> palette{};
    std::array<Rgb6, 256> dac{};

    // A VGA is fitted. Cleared only to see how the system behaves on a PC without one:
    // graphics mode cannot be entered then.
    bool present = true;

    // Mode sets. Entering graphics clears the framebuffer, loads the standard palette and
    // DAC and puts the cursor home, as the BIOS does; leaving it brings back the text
    // screen, its cursor and the standard text colours.
    void set_text_mode();
    void set_graphics_mode();
    void load_standard_colours();

    // The BIOS teletype's character in graphics mode: an 8x16 cell (80x30 on the screen),
    // the glyph in colour (0-15) on colour 0. Cells off the screen are ignored. The caller
    // holds the mutex and touches the VGA when its text is out.
    static constexpr int graphics_text_rows = height / 16;
    void draw_console_char(int column, int row, unsigned char ch, std::uint8_t colour);

    // One DAC colour register, each channel 0..63 (the BIOS's set-one-register call).
    void set_dac(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // Row r (0-24) of the text screen as its 80 characters, a cell holding 0 as a blank.
    // The caller holds the mutex or is the system's thread.
    std::string text_row(int r) const;

    // The colour a pixel or text colour index shows as, through palette and DAC.
    Rgb6 shown(std::uint8_t index) const { return dac[palette[index & 15] & 63]; }

    // Each display keeps its own marks of what changed: the window, and the page a browser
    // shows (see host/web). A display that is not looking leaves its marks all set, so
    // drawing costs it nothing.
    enum class Viewer { window, page };

    // touch() marks the whole screen changed (a mode set, the text screen, a palette or DAC
    // change) for every display and always bumps the versions; touch_rect() marks only the
    // columns left..right of framebuffer rows top..bottom, so a display need convert and
    // upload just those, and bumps a display's version only when one of the rows was not
    // marked for it yet: a change to rows still marked is shown with them, since the display
    // looks at its version before it takes its marks, and takes them before it copies the
    // pixels. So a display shows a new frame only when something changed, and a run of
    // drawing calls on the same rows costs one mark. Columns are marked in blocks of
    // mark_columns pixels: a row drawn left to right pixel by pixel widens its mark once a
    // block.
    static constexpr int mark_columns = 8;
    void touch();
    void touch_rect(int left, int top, int right, int bottom) {
        // The most common call by far, one row or a few whose marks already hold the columns
        // for both displays, is a load and a compare of its four bytes a row.
        if (unsigned(left) <= unsigned(right) && unsigned(right) < unsigned(width) &&
            unsigned(top) <= unsigned(bottom) && unsigned(bottom) < unsigned(height)) {
            std::uint32_t want = wanted(unsigned(left), unsigned(right));
            const std::atomic<std::uint32_t> *row = &marks_[unsigned(top)];
            const std::atomic<std::uint32_t> *end = &marks_[unsigned(bottom)] + 1;
            while (covered(row->load(std::memory_order_relaxed), want))
                if (++row == end) return;
            top = int(row - marks_.data());
        }
        mark_rect(left, top, right, bottom);
    }
    void touch_rows(int first, int last) { touch_rect(0, first, width - 1, last); }
    std::atomic<std::uint64_t> version{0}; // the window's
    // A display sleeping until the screen changes sets an eventfd here; a bump of the
    // version writes to it (the display takes it away again when it wakes).
    std::atomic<int> change_fd{-1};
    // The same for the page.
    std::atomic<std::uint64_t> page_version{0};
    std::atomic<int> page_change_fd{-1};

    // For a display: the framebuffer's pixels marked for it since its last call, each row's
    // columns first..last (whole blocks; none when first > last), which it then no longer
    // sees as changed. It takes them before it copies those pixels.
    struct Changes {
        std::array<std::int16_t, height> first, last;
        bool row(int r) const { return first[std::size_t(r)] <= last[std::size_t(r)]; }
    };
    Changes take_changes(Viewer viewer = Viewer::window);
    // The same as the rows marked (bit r for row r).
    std::bitset<height> take_changed_rows(Viewer viewer = Viewer::window);
    // A display that stops looking: its marks are set again, and stay so until it takes
    // them, so drawing neither marks nor wakes for it.
    void stop_viewing(Viewer viewer);

    // Held while a display copies the screen and while a writer changes it in bulk.
    mutable std::mutex mutex;
    // A display on a thread of its own copies the screen. Until one is opened (and in
    // headless runs) only the system's thread reaches the framebuffer, so the drawing
    // services draw without the lock: a line of the waterfall is hundreds of calls.
    // Set once, before the system draws.
    std::atomic<bool> shared{false};
    // The lock for a drawing call: held when the screen is shared, else nothing.
    std::unique_lock<std::mutex> drawing_lock() {
        if (shared.load(std::memory_order_relaxed)) return std::unique_lock<std::mutex>(mutex);
        return std::unique_lock<std::mutex>(mutex, std::defer_lock);
    }

  private:
    void mark_rect(int left, int top, int right, int bottom);
    // The versions of the displays whose marks were fresh (a mask of viewer bits), and
    // their sleeping threads' wake-ups.
    void bump(unsigned viewers);
    // Row r's marks are one word of four bytes: for the window, byte 0 holds 127 - the first
    // block and byte 1 the last block + 1; bytes 2 and 3 the same for the page. A display's
    // two bytes are 0 when nothing is marked for it and 127 when the whole row is, so
    // marking more only raises bytes, taking a display's marks clears its two bytes at once,
    // and a mark holds the wanted columns when each of its bytes is at least the wanted one.
    static constexpr std::uint32_t all_marked = 0x7F7F7F7Fu;
    static constexpr std::uint32_t window_marks = 0x0000FFFFu, page_marks = 0xFFFF0000u;
    static constexpr std::uint32_t wanted(unsigned left, unsigned right) {
        std::uint32_t from = 127u - left / mark_columns;
        std::uint32_t to = right / mark_columns + 1;
        std::uint32_t pair = from | to << 8;
        return pair | pair << 16;
    }
    // Each byte of marks at least the byte of want (all bytes below 128, so no borrow
    // crosses a byte).
    static constexpr bool covered(std::uint32_t marks, std::uint32_t want) {
        return (((marks | 0x80808080u) - want) & 0x80808080u) == 0x80808080u;
    }
    std::array<std::atomic<std::uint32_t>, height> marks_{};
    int text_cursor_column_ = 0; // the text screen's cursor while graphics mode is on
    int text_cursor_row_ = 0;
};

} // namespace machine
