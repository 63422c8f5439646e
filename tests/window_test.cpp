// The window: placement of the picture, key translation, the quit request, and the real
// window under an X server (drawn as the headless snapshot shows it, typed into, closed).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <functional>
#include <png.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/graphics.h"
#include "platform/host/base/run_time.h"
#include "platform/host/display/sdl_display.h"
#include "platform/host/display/sdl_keys.h"
#include "platform/host/display/station_look.h"
#include "platform/host/display/window_frame.h"
#include "platform/host/pictures/saved_pictures.h"
#include "platform/machine/keycodes.h"
#include "receive_support.h"
#include "support.h"

using namespace testing_support;

namespace {

struct PlaceCase {
    const char *name;
    int window_w, window_h;
    host::Placement want;
};

void PrintTo(const PlaceCase &c, std::ostream *os) {
    *os << c.name;
}

class Placing : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Placing, KeepsFourToThreeAndWholeMultiples) {
    const PlaceCase &c = GetParam();
    host::Placement p = host::place_picture(c.window_w, c.window_h);
    EXPECT_EQ(p.x, c.want.x);
    EXPECT_EQ(p.y, c.want.y);
    EXPECT_EQ(p.w, c.want.w);
    EXPECT_EQ(p.h, c.want.h);
}

INSTANTIATE_TEST_SUITE_P(
    Window, Placing,
    ::testing::Values(PlaceCase{"exact", 640, 480, {0, 0, 640, 480}},
                      PlaceCase{"double", 1280, 960, {0, 0, 1280, 960}},
                      PlaceCase{"wide_bars_left_right", 1600, 960, {160, 0, 1280, 960}},
                      PlaceCase{"slightly_bigger_stays_sharp", 700, 520, {30, 20, 640, 480}},
                      PlaceCase{"between_multiples_fills", 1000, 750, {0, 0, 1000, 750}},
                      PlaceCase{"smaller_than_one", 320, 400, {0, 80, 320, 240}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Window, DefaultSizeFitsTheScreenInWholeMultiples) {
    struct {
        int usable_w, usable_h, w, h;
    } cases[] = {{1366, 740, 640, 480},
                 {1920, 1050, 1280, 960},
                 {1280, 1024, 1280, 960},
                 {800, 500, 640, 480},
                 {3840, 2100, 2560, 1920}};
    for (auto &c : cases) {
        int w, h;
        host::default_window_size(c.usable_w, c.usable_h, w, h);
        EXPECT_EQ(w, c.w) << c.usable_w << "x" << c.usable_h;
        EXPECT_EQ(h, c.h) << c.usable_w << "x" << c.usable_h;
    }
}

SDL_Keysym sym(SDL_Keycode key, SDL_Scancode scan, Uint16 mod = KMOD_NONE) {
    SDL_Keysym k{};
    k.sym = key;
    k.scancode = scan;
    k.mod = mod;
    return k;
}

struct KeyCase {
    const char *name;
    SDL_Keysym key;
    const char *text; // what the host layout typed with it, or nullptr
    std::vector<std::uint16_t> want;
};

void PrintTo(const KeyCase &c, std::ostream *os) {
    *os << c.name;
}

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, GiveBiosCodes) {
    const KeyCase &c = GetParam();
    host::SdlKeys keys;
    std::vector<std::uint16_t> got = keys.key_down(c.key);
    if (c.text) {
        std::vector<std::uint16_t> typed = keys.text(c.text);
        got.insert(got.end(), typed.begin(), typed.end());
    }
    EXPECT_EQ(got, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Window, Keys,
    ::testing::Values(
        KeyCase{"esc", sym(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), nullptr, {0x011B}},
        KeyCase{"enter", sym(SDLK_RETURN, SDL_SCANCODE_RETURN), nullptr, {0x1C0D}},
        KeyCase{"keypad_enter", sym(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER), nullptr, {0x1C0D}},
        KeyCase{"backspace", sym(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), nullptr, {0x0E08}},
        KeyCase{"f1", sym(SDLK_F1, SDL_SCANCODE_F1), nullptr, {0x3B00}},
        KeyCase{"f10", sym(SDLK_F10, SDL_SCANCODE_F10), nullptr, {0x4400}},
        KeyCase{"shift_f3", sym(SDLK_F3, SDL_SCANCODE_F3, KMOD_LSHIFT), nullptr, {0x5600}},
        KeyCase{"left", sym(SDLK_LEFT, SDL_SCANCODE_LEFT), nullptr, {0x4B00}},
        KeyCase{"right", sym(SDLK_RIGHT, SDL_SCANCODE_RIGHT), nullptr, {0x4D00}},
        KeyCase{"keypad_plus_not_twice", sym(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS), "+", {0x4E2B}},
        KeyCase{"keypad_minus", sym(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS), "-", {0x4A2D}},
        KeyCase{"main_plus", sym(SDLK_EQUALS, SDL_SCANCODE_EQUALS, KMOD_LSHIFT), "+", {0x0D2B}},
        KeyCase{"main_minus", sym(SDLK_MINUS, SDL_SCANCODE_MINUS), "-", {0x0C2D}},
        KeyCase{"letter", sym(SDLK_a, SDL_SCANCODE_A), "a", {0x1E61}},
        KeyCase{"caps_lock_letter", sym(SDLK_a, SDL_SCANCODE_A, KMOD_CAPS), "A", {0x1E41}},
        KeyCase{"shifted_digit", sym(SDLK_2, SDL_SCANCODE_2, KMOD_LSHIFT), "@", {0x0340}},
        KeyCase{"space", sym(SDLK_SPACE, SDL_SCANCODE_SPACE), " ", {0x3920}},
        KeyCase{
            "keypad_digit_num_lock", sym(SDLK_KP_4, SDL_SCANCODE_KP_4, KMOD_NUM), "4", {0x4B34}},
        KeyCase{"keypad_digit_no_num_lock", sym(SDLK_KP_4, SDL_SCANCODE_KP_4), nullptr, {0x4B00}},
        KeyCase{"ctrl_c", sym(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL), nullptr, {0x2E03}},
        KeyCase{"alt_x", sym(SDLK_x, SDL_SCANCODE_X, KMOD_LALT), nullptr, {0x2D00}},
        // A German layout: 'z' sits where US has 'y' but is typed as the US 'z' key; the
        // u-umlaut key (US '[') types code page 437 0x81 with that key's scan code.
        KeyCase{"other_layout_letter", sym(SDLK_z, SDL_SCANCODE_Y), "z", {0x2C7A}},
        KeyCase{"other_layout_umlaut",
                sym(SDLK_UNKNOWN, SDL_SCANCODE_LEFTBRACKET),
                "\xC3\xBC",
                {0x1A81}},
        KeyCase{"other_layout_altgr_at", sym(SDLK_q, SDL_SCANCODE_Q, KMOD_RALT), "@", {0x0340}},
        KeyCase{"untypable_character", sym(SDLK_UNKNOWN, SDL_SCANCODE_Q), "\xE2\x82\xAC", {}},
        // The window's own keys: nothing reaches the system, not even Enter's text.
        KeyCase{"f11_is_the_windows", sym(SDLK_F11, SDL_SCANCODE_F11), nullptr, {}},
        KeyCase{
            "alt_enter_is_the_windows", sym(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT), "\r", {}},
        KeyCase{"right_alt_keypad_enter_is_the_windows",
                sym(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_RALT),
                nullptr,
                {}},
        KeyCase{"ctrl_alt_enter_is_enter",
                sym(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT | KMOD_LCTRL),
                nullptr,
                {0x1C0D}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Window, FullScreenKeys) {
    struct {
        SDL_Keysym key;
        host::WindowKey want;
    } cases[] = {
        {sym(SDLK_F11, SDL_SCANCODE_F11), host::WindowKey::full_screen},
        {sym(SDLK_F11, SDL_SCANCODE_F11, KMOD_LSHIFT), host::WindowKey::full_screen},
        {sym(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT), host::WindowKey::full_screen},
        {sym(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_RALT), host::WindowKey::full_screen},
        {sym(SDLK_RETURN, SDL_SCANCODE_RETURN), host::WindowKey::none},
        {sym(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT | KMOD_LCTRL), host::WindowKey::none},
        {sym(SDLK_F10, SDL_SCANCODE_F10), host::WindowKey::none},
        {sym(SDLK_x, SDL_SCANCODE_X, KMOD_LALT), host::WindowKey::none},
    };
    for (auto &c : cases)
        EXPECT_EQ(host::window_key(c.key), c.want)
            << SDL_GetKeyName(c.key.sym) << " mod " << c.key.mod;
}

// The screen from the VGA's mode and the card's converters.
TEST(Window, ScreenIsToldFromTheMachine) {
    using host::Screen;
    struct {
        bool graphics, capturing, playing;
        Screen want;
    } cases[] = {
        {false, false, false, Screen::menu},   {false, false, true, Screen::transmit},
        {true, true, false, Screen::receive},  {true, false, false, Screen::pictures},
        {false, true, false, Screen::menu}, // a receive screen starts the card first
        {true, false, true, Screen::transmit},
    };
    for (auto &c : cases)
        EXPECT_EQ(host::screen_shown(c.graphics, c.capturing, c.playing), c.want)
            << c.graphics << c.capturing << c.playing;
}

// The window redoes only the framebuffer rows marked changed; a row must come out as the
// whole-screen conversion gives it, and unmarked rows stay as they were shown.
TEST(Window, ChangedRowsAreConvertedAsTheWholeScreenIs) {
    constexpr int w = machine::Vga::width, h = machine::Vga::height;
    auto vga = std::make_unique<machine::Vga>();
    vga->set_graphics_mode();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            vga->pixels[std::size_t(y * w + x)] = std::uint8_t((x / 7 + y) % 16);
    vga->palette[3] = 20;
    vga->set_dac(20, 63, 0, 31);
    std::vector<std::uint32_t> shown, whole;
    std::bitset<h> all;
    all.set();
    host::compose_graphics_rows(*vga, all, shown);
    int width, height;
    host::compose_frame(*vga, false, whole, width, height);
    ASSERT_EQ(width, w);
    ASSERT_EQ(height, h);
    EXPECT_EQ(shown, whole);

    // Rows 10-12 and 479 change and are marked; row 200 changes unmarked, so it is not
    // looked at.
    std::vector<std::uint32_t> before = shown;
    for (int y : {10, 11, 12, 200, 479})
        for (int x = 0; x < w; ++x)
            vga->pixels[std::size_t(y * w + x)] = 3;
    std::bitset<h> rows;
    for (int y : {10, 11, 12, 479})
        rows.set(std::size_t(y));
    host::compose_graphics_rows(*vga, rows, shown);
    host::compose_frame(*vga, false, whole, width, height);
    for (int y = 0; y < h; ++y) {
        auto row = [&](const std::vector<std::uint32_t> &p) {
            return std::vector<std::uint32_t>(p.begin() + y * w, p.begin() + (y + 1) * w);
        };
        if (rows[std::size_t(y)] || y != 200)
            EXPECT_EQ(row(shown), row(whole)) << "row " << y;
        else
            EXPECT_EQ(row(shown), row(before)) << "row " << y;
    }
    EXPECT_EQ(shown[std::size_t(10 * w)], 0xFF007Du); // index 3 through palette and DAC
}

// The window converts only what changed into the frame it showed before: after each
// change of the table the frame equals the screen converted whole, and the rectangles
// converted stay within what the change touched (a text cell, not the screen).
TEST(Window, ChangedPlacesAreConvertedAsTheWholeScreenIs) {
    using Vga = machine::Vga;
    fresh_machine();
    Vga &vga = machine::pc().vga;
    struct Step {
        const char *what;
        std::function<void()> change;
        bool cursor_on;
        bool whole;     // the frame is converted whole
        long most_area; // else at most this many pixels are converted
    };
    auto bios_dac = [](int index, int r, int g, int b) {
        union REGS in {
        }, out{};
        in.h.ah = 0x10;
        in.h.al = 0x10;
        in.x.bx = std::uint16_t(index);
        in.h.dh = std::uint8_t(r);
        in.h.ch = std::uint8_t(g);
        in.h.cl = std::uint8_t(b);
        int86(0x10, &in, &out);
    };
    auto waterfall_line = [](int column) {
        for (int i = 0; i < 256; ++i) {
            moveto(column, 256 - i);
            setcolor(i % 16);
            lineto(column, 256 - i);
        }
    };
    const Step steps[] = {
        {"the first frame (text)", [] {}, true, true, 0},
        {"a text cell", [] { cprintf("G"); }, true, false, 2 * 8 * 16},
        {"the cursor blinks off", [] {}, false, false, 8 * 16},
        {"the cursor blinks on", [] {}, true, false, 8 * 16},
        {"the cursor moves", [] { gotoxy(40, 12); }, true, false, 80 * 16 * 2},
        {"nothing", [] {}, true, false, 0},
        {"a line of text", [] { cprintf("CQ CQ DE G4ABC"); }, true, false, 640 * 16},
        {"a text palette change",
         [] {
             std::lock_guard lock(machine::pc().vga.mutex);
             machine::pc().vga.palette[7] = 0x3E;
             machine::pc().vga.touch();
         },
         true, true, 0},
        {"to graphics",
         [] {
             int driver = VGA, mode = VGAHI;
             initgraph(&driver, &mode, "");
         },
         false, true, 0},
        {"one pixel", [] { putpixel(321, 200, 12); }, false, false, 8},
        {"a waterfall line", [&] { waterfall_line(100); }, false, false, 8 * 256},
        {"a burst of waterfall lines",
         [&] {
             for (int c = 101; c < 109; ++c)
                 waterfall_line(c);
         },
         false, false, 16 * 256},
        {"the time at the right edge", [] { outtextxy(600, 470, "12:34"); }, false, false, 40 * 8},
        {"a bar and a far pixel",
         [] {
             setfillstyle(SOLID_FILL, 5);
             bar(20, 300, 60, 320);
             putpixel(630, 10, 9);
         },
         false, false, 48 * 21 + 8},
        {"a scope's short slope", [] { line(300, 100, 310, 140); }, false, false, 16 * 41},
        {"a palette entry", [] { setpalette(5, 0x24); }, false, true, 0},
        {"a DAC register", [&] { bios_dac(0x24, 10, 20, 30); }, false, true, 0},
        {"back to text", [] { closegraph(); }, true, true, 0},
        {"the screen cleared", [] { clrscr(); }, true, false, 640 * 400},
    };
    host::WindowFrame frame;
    for (const Step &s : steps) {
        s.change();
        host::WindowFrame::Update u = frame.update(vga, vga.take_changes(), s.cursor_on);
        std::vector<std::uint32_t> whole;
        int width, height;
        host::compose_frame(vga, s.cursor_on, whole, width, height);
        ASSERT_EQ(frame.width(), width) << s.what;
        ASSERT_EQ(frame.height(), height) << s.what;
        EXPECT_TRUE(frame.pixels() == whole) << s.what << ": the frame differs from the screen";
        EXPECT_EQ(u.whole, s.whole) << s.what;
        if (s.whole) continue;
        long area = 0;
        for (const host::FrameRect &r : u.rects) {
            area += long(r.w) * r.h;
            EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= width && r.y + r.h <= height)
                << s.what;
        }
        EXPECT_LE(area, s.most_area) << s.what << ": " << u.rects.size() << " rectangles";
        if (s.most_area > 0) {
            EXPECT_GT(area, 0) << s.what;
        }
    }
}

// The rows' changed columns as the rectangles uploaded: runs of rows that overlap or touch
// become one while it is mostly what changed, and many scattered places one round them all.
TEST(Window, ChangedSpansBecomeRectangles) {
    struct Span {
        int row, first, last;
    };
    struct {
        const char *name;
        std::vector<Span> spans;
        std::vector<host::FrameRect> want;
    } cases[] = {
        {"none", {}, {}},
        {"one pixel's block", {{7, 8, 15}}, {{8, 7, 8, 1}}},
        {"a column down rows", {{3, 96, 103}, {4, 96, 103}, {5, 96, 103}}, {{96, 3, 8, 3}}},
        {"touching spans widen", {{0, 0, 7}, {1, 8, 15}}, {{0, 0, 16, 2}}},
        {"apart on the next row", {{0, 0, 7}, {1, 24, 31}}, {{0, 0, 8, 1}, {24, 1, 8, 1}}},
        {"a gap of rows", {{0, 0, 7}, {2, 0, 7}}, {{0, 0, 8, 1}, {0, 2, 8, 1}}},
        {"the last row", {{479, 632, 639}}, {{632, 479, 8, 1}}},
        {"a slope starts another",
         {{0, 0, 7}, {1, 0, 15}, {2, 8, 23}, {3, 16, 31}},
         {{0, 0, 24, 3}, {16, 3, 16, 1}}},
    };
    for (const auto &c : cases) {
        std::vector<std::int16_t> first(480, 1), last(480, 0);
        for (const Span &s : c.spans) {
            first[std::size_t(s.row)] = std::int16_t(s.first);
            last[std::size_t(s.row)] = std::int16_t(s.last);
        }
        std::vector<host::FrameRect> got = host::span_rects(first.data(), last.data(), 480);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i].x == c.want[i].x && got[i].y == c.want[i].y &&
                        got[i].w == c.want[i].w && got[i].h == c.want[i].h)
                << c.name << " #" << i << ": " << got[i].x << "," << got[i].y << " " << got[i].w
                << "x" << got[i].h;
    }
    // Every other row: more places than are worth sending one by one are joined, and still
    // hold every changed pixel.
    std::vector<std::int16_t> first(480, 1), last(480, 0);
    for (int y = 10; y <= 300; y += 2) {
        first[std::size_t(y)] = std::int16_t(y);
        last[std::size_t(y)] = std::int16_t(y + 7);
    }
    std::vector<host::FrameRect> got = host::span_rects(first.data(), last.data(), 480);
    EXPECT_LE(got.size(), std::size_t(host::WindowFrame::most_rects));
    long area = 0;
    for (const host::FrameRect &r : got)
        area += long(r.w) * r.h;
    EXPECT_LE(area, 4 * 146 * 8 * 2) << "joined in pairs, not into one";
    for (int y = 10; y <= 300; y += 2) {
        bool held = false;
        for (const host::FrameRect &r : got)
            held = held || (r.y <= y && y < r.y + r.h && r.x <= y && y + 7 < r.x + r.w);
        EXPECT_TRUE(held) << "row " << y;
    }
}

TEST(Window, RowRunsAreTheBandsUploaded) {
    constexpr int h = machine::Vga::height;
    struct {
        const char *name;
        std::vector<int> marked;
        std::vector<std::pair<int, int>> want;
    } cases[] = {
        {"none", {}, {}},
        {"one row", {5}, {{5, 5}}},
        {"first and last", {0, h - 1}, {{0, 0}, {h - 1, h - 1}}},
        {"a band and a row", {3, 4, 5, 9}, {{3, 5}, {9, 9}}},
        {"a band to the bottom", {h - 3, h - 2, h - 1}, {{h - 3, h - 1}}},
    };
    for (const auto &c : cases) {
        std::bitset<h> rows;
        for (int y : c.marked)
            rows.set(std::size_t(y));
        EXPECT_EQ(host::row_runs(rows), c.want) << c.name;
    }
    std::bitset<h> all;
    all.set();
    EXPECT_EQ(host::row_runs(all), (std::vector<std::pair<int, int>>{{0, h - 1}}));
}

TEST(Window, TitleText) {
    using host::Screen;
    struct {
        host::TitleState state;
        const char *want;
    } cases[] = {
        {{Screen::menu, "device", false, false, 0, 0, "", "", ""},
         "mthell - menu | rx device | 00:00 UTC"},
        {{Screen::receive, "demo", false, false, 14, 3, "", "", ""},
         "mthell - receive | rx demo | 14:03 UTC"},
        {{Screen::transmit, "device:USB Audio", true, true, 23, 59, "", "", ""},
         "mthell - transmit | rx device:USB Audio | TX | PTT | 23:59 UTC"},
        {{Screen::pictures, "recordings/40m/qso.wav", false, false, 9, 5, "", "", ""},
         "mthell - pictures | rx qso.wav | 09:05 UTC"},
        {{Screen::transmit, "", false, true, 12, 0, "", "", ""},
         "mthell - transmit | PTT | 12:00 UTC"},
        // A watched text received: shown after the transmitter's state, before the clock.
        {{Screen::receive, "device", false, false, 7, 31, "G4ABC", "", ""},
         "mthell - receive | rx device | WATCH G4ABC | 07:31 UTC"},
        {{Screen::transmit, "demo", true, true, 7, 31, "CQ DX", "", ""},
         "mthell - transmit | rx demo | TX | PTT | WATCH CQ DX | 07:31 UTC"},
        // The dial after the source, known or not.
        {{Screen::receive, "demo", false, false, 14, 3, "", "14.0790 MHz USB", ""},
         "mthell - receive | rx demo | 14.0790 MHz USB | 14:03 UTC"},
        {{Screen::transmit, "device", true, true, 14, 3, "", "dial unknown", ""},
         "mthell - transmit | rx device | dial unknown | TX | PTT | 14:03 UTC"},
        // A picture just saved, or not saved, after the rest, before the clock.
        {{Screen::receive, "demo", false, false, 7, 31, "G4ABC", "", "saved FS0.PIX"},
         "mthell - receive | rx demo | WATCH G4ABC | saved FS0.PIX | 07:31 UTC"},
        {{Screen::pictures, "", false, false, 7, 31, "", "",
          "cannot write the picture FS1.PIX: No space left on device"},
         "mthell - pictures | cannot write the picture FS1.PIX: No space left on device | 07:31 "
         "UTC"},
        // Kept to the plain ASCII an X11 title takes.
        {{Screen::receive, "", false, false, 0, 0, "DL\xC3\xBCX\t", "", ""},
         "mthell - receive | WATCH DL?X? | 00:00 UTC"},
    };
    for (auto &c : cases)
        EXPECT_EQ(host::window_title(c.state), c.want);
}

// The title names the picture the system saved (or could not save, as standard error said
// it) for 3 s of the run's clock, here the virtual one, then shows as before.
TEST(Window, TitleNamesTheLastPictureForThreeSeconds) {
    machine::Machine &m = fresh_machine(machine::Clock::Kind::virtual_time);
    host::set_virtual_start(0, 0, true);
    host::StationLook look(m);
    auto title = [&] {
        host::TitleState state;
        look.look(state);
        return host::window_title(state);
    };
    auto run_to = [&m](double seconds) {
        m.clock.schedule(machine::nanoseconds_t(seconds * 1e9), [] {});
        while (m.clock.advance()) {
        }
    };
    EXPECT_EQ(title(), "mthell - menu | 00:00 UTC");
    run_to(10);
    host::picture_saved("FS0.PIX");
    EXPECT_EQ(title(), "mthell - menu | saved FS0.PIX | 00:00 UTC");
    run_to(12.999);
    EXPECT_EQ(title(), "mthell - menu | saved FS0.PIX | 00:00 UTC");
    run_to(13);
    EXPECT_EQ(title(), "mthell - menu | 00:00 UTC");
    host::picture_not_saved("FS1.PIX", ENOSPC);
    EXPECT_EQ(title(), "mthell - menu | cannot write the picture FS1.PIX: No space left on device "
                       "| 00:00 UTC");
    run_to(16);
    EXPECT_EQ(title(), "mthell - menu | 00:00 UTC");
}

TEST(Window, TitleShowsTheCaptureSourceShort) {
    struct {
        const char *rx, *want;
    } cases[] = {
        {"device", "device"},
        {"device:alsa_input.usb-0d8c_USB_Audio/1", "device:alsa_input.usb-0d8c_USB_Audio/1"},
        {"udp:127.0.0.1:7355", "udp:127.0.0.1:7355"},
        {"-", "stdin"},
        {"/home/op/rx.wav", "rx.wav"},
        {"rx.flac", "rx.flac"},
        {"recordings/", "recordings/"},
        {"/tmp/a\nb\x1B[2J.wav", "a?b?[2J.wav"}, // control characters
        {"/tmp/\xC3\xBC"
         "ber.wav",
         "?ber.wav"},                                         // one UTF-8 character, one '?'
        {"/tmp/\xFF\xFE.wav", "??.wav"},                      // bytes that are no UTF-8
        {"/tmp/0123456789012345678901234567890123456789.wav", // cut to 40 characters
         "0123456789012345678901234567890123456..."},
        {"device:0123456789012345678901234567890123456789",
         "device:012345678901234567890123456789..."},
    };
    for (auto &c : cases)
        EXPECT_EQ(host::short_source(c.rx), c.want) << c.rx;
}

// A closed window leaves every screen as by Esc, and ends the run where line input would
// wait for a line.
TEST(Window, QuitRequestGivesEscAndEndsLineInput) {
    machine::Machine &m = fresh_machine(machine::Clock::Kind::real);
    m.keyboard.push_host(machine::key_for_char('5'));
    m.request_quit();
    std::uint16_t code = 0;
    ASSERT_TRUE(m.poll_key(code));
    EXPECT_EQ(code, machine::key_for_char('5')); // typed keys still come first
    EXPECT_EQ(m.wait_key(), machine::key_for_char('5'));
    ASSERT_TRUE(m.poll_key(code));
    EXPECT_EQ(code, machine::key_esc);
    EXPECT_EQ(m.wait_key(), machine::key_esc);
    EXPECT_EXIT(
        {
            int n;
            cscanf("%i", &n);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Window, QuitRequestWakesAKeyWait) {
    machine::Machine::Config config;
    config.clock = machine::Clock::Kind::real;
    config.headless = false;
    machine::install_machine(std::make_unique<machine::Machine>(config));
    machine::Machine &m = machine::pc();
    std::thread closer([&m] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m.request_quit();
    });
    EXPECT_EQ(m.wait_key(), machine::key_esc);
    closer.join();
}

// --- the real window under Xvfb ---

// Xlib, loaded at run time: only these tests need it.
struct Xlib {
    void *lib = dlopen("libX11.so.6", RTLD_NOW);
    Display *(*open)(const char *) = sym<Display *(*)(const char *)>("XOpenDisplay");
    int (*close)(Display *) = sym<int (*)(Display *)>("XCloseDisplay");
    Atom (*atom)(Display *, const char *,
                 Bool) = sym<Atom (*)(Display *, const char *, Bool)>("XInternAtom");
    Status (*send)(Display *, Window, Bool, long, XEvent *) =
        sym<Status (*)(Display *, Window, Bool, long, XEvent *)>("XSendEvent");
    int (*flush)(Display *) = sym<int (*)(Display *)>("XFlush");
    XImage *(*image)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int) =
        sym<XImage *(*)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int)>(
            "XGetImage");
    Status (*attributes)(Display *, Window, XWindowAttributes *) =
        sym<Status (*)(Display *, Window, XWindowAttributes *)>("XGetWindowAttributes");
    int (*select)(Display *, Window, long) = sym<int (*)(Display *, Window, long)>("XSelectInput");
    int (*pending)(Display *) = sym<int (*)(Display *)>("XPending");
    int (*next)(Display *, XEvent *) = sym<int (*)(Display *, XEvent *)>("XNextEvent");
    int (*sync)(Display *, Bool) = sym<int (*)(Display *, Bool)>("XSync");

    template <class F> F sym(const char *name) {
        return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    }
};

struct Rgb {
    int r, g, b;
};

std::vector<Rgb> read_png_rgb(const std::string &path, int &w, int &h) {
    std::vector<Rgb> out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> buffer(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) return out;
    w = int(image.width);
    h = int(image.height);
    for (std::size_t i = 0; i + 2 < buffer.size(); i += 3)
        out.push_back(Rgb{buffer[i], buffer[i + 1], buffer[i + 2]});
    return out;
}

class RealWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        x_ = start_x_server(display_, why);
        ASSERT_GT(x_.pid, 0) << "cannot test the window: " << why;
        ASSERT_TRUE(xlib_.lib && xlib_.open) << "cannot load libX11.so.6";
        dpy_ = xlib_.open(display_.c_str());
        ASSERT_NE(dpy_, nullptr) << "cannot reach the X server at " << display_;
    }
    void TearDown() override {
        stop_child(mthell_);
        if (dpy_) xlib_.close(dpy_);
        stop_child(x_);
    }

    std::vector<std::string> env() const {
        return {"DISPLAY=" + display_,
                "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=dummy"};
    }

    // The window's id once it is mapped and has shown a frame.
    Window find_window() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int status;
            std::string out = run_command(
                "xdotool search --onlyvisible --name '^mthell' 2>/dev/null", env(), status);
            if (status == 0 && !out.empty()) return Window(std::strtoul(out.c_str(), nullptr, 10));
            if (wait_child(mthell_, 0) >= 0) return 0; // it ended
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }

    std::vector<Rgb> screenshot(Window w, int &width, int &height) {
        XWindowAttributes a{};
        xlib_.attributes(dpy_, w, &a);
        width = a.width;
        height = a.height;
        std::vector<Rgb> out;
        XImage *img =
            xlib_.image(dpy_, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!img) return out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned long p = XGetPixel(img, x, y);
                out.push_back(Rgb{int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)});
            }
        XDestroyImage(img);
        return out;
    }

    // What a window manager sends when the operator closes the window.
    void close_window(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = xlib_.atom(dpy_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(xlib_.atom(dpy_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        xlib_.send(dpy_, w, False, NoEventMask, &e);
        xlib_.flush(dpy_);
    }

    void type(Window w, const std::string &keys) {
        int status;
        run_command("xdotool " + keys, env(), status);
        (void)w;
        EXPECT_EQ(status, 0) << "xdotool " << keys;
    }

    std::string title(Window w) {
        int status;
        std::string out = run_command("xdotool getwindowname " + std::to_string(w), env(), status);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // Waits until the title names this screen; returns the title last read.
    std::string wait_for_screen(Window w, const std::string &screen, double seconds) {
        std::string want = "mthell - " + screen + " |", got;
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            got = title(w);
            if (got.rfind(want, 0) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return got;
    }

    // The test takes the window manager's place on the root window: what the window asks
    // a window manager for (full screen, a new size) then comes to this connection.
    void act_as_window_manager() {
        xlib_.select(dpy_, DefaultRootWindow(dpy_),
                     SubstructureRedirectMask | SubstructureNotifyMask);
        xlib_.sync(dpy_, False);
    }

    // The next change of the full-screen state that window w asks the window manager for:
    // 1 to add it, 0 to remove it, -1 when none comes in time.
    int full_screen_request(Window w, double seconds) {
        Atom state = xlib_.atom(dpy_, "_NET_WM_STATE", False);
        Atom full = xlib_.atom(dpy_, "_NET_WM_STATE_FULLSCREEN", False);
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            while (xlib_.pending(dpy_) > 0) {
                XEvent e;
                xlib_.next(dpy_, &e);
                if (e.type == ClientMessage && e.xclient.window == w &&
                    e.xclient.message_type == state &&
                    (Atom(e.xclient.data.l[1]) == full || Atom(e.xclient.data.l[2]) == full))
                    return int(e.xclient.data.l[0]);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    bool wait_for_trace(const std::string &path, const std::string &event, double seconds) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            if (read_file(path).find(event) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    Xlib xlib_;
    Child x_, mthell_;
    std::string display_;
    Display *dpy_ = nullptr;
};

// The colours of the window's picture against the snapshot: each window pixel must show
// the colour of the snapshot pixel it maps to, or of a neighbour (scaling rounds at the
// edges), except for a few (the cursor).
double share_matching(const std::vector<Rgb> &shot, int sw, int sh, const std::vector<Rgb> &ref,
                      int rw, int rh) {
    host::Placement p = host::place_picture(sw, sh);
    auto close_to = [](Rgb a, Rgb b) {
        return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8;
    };
    long good = 0, all = 0;
    for (int y = p.y; y < p.y + p.h; ++y)
        for (int x = p.x; x < p.x + p.w; ++x) {
            int fx = (x - p.x) * rw / p.w, fy = (y - p.y) * rh / p.h;
            bool ok = false;
            for (int dy = -1; dy <= 1 && !ok; ++dy)
                for (int dx = -1; dx <= 1 && !ok; ++dx) {
                    int rx = std::clamp(fx + dx, 0, rw - 1), ry = std::clamp(fy + dy, 0, rh - 1);
                    ok = close_to(shot[std::size_t(y) * sw + x], ref[std::size_t(ry) * rw + rx]);
                }
            good += ok;
            ++all;
        }
    return all ? double(good) / double(all) : 0;
}

TEST_F(RealWindow, ShowsTheMenuTakesKeysAndClosesWithStatusZero) {
    std::string dir = temp_dir();
    // The same moment headless: the menu after the call sign was entered.
    RunResult headless = run_script(dir, "line G4ABC\nsnap headless\nline 7\n");
    ASSERT_EQ(headless.status, 0) << headless.err;
    int rw = 0, rh = 0;
    std::vector<Rgb> ref = read_png_rgb(dir + "/headless.png", rw, rh);
    ASSERT_FALSE(ref.empty()) << "no headless snapshot PNG";
    long lit = 0;
    for (Rgb c : ref)
        lit += c.r + c.g + c.b > 0;
    ASSERT_GT(lit, 1000) << "the snapshot shows no text";

    unlink((dir + "/DEFAULT.TXT").c_str()); // the window run asks for the call sign again
    write_file(dir + "/keys.txt", "line G4ABC\n");
    mthell_ = spawn_mthell({"--display", "sdl", "--keys", "keys.txt", "--trace", "trace.txt"}, dir,
                           env());
    Window w = find_window();
    ASSERT_NE(w, 0u) << "no window; stderr: " << read_file(dir + "/err.txt");

    // The menu, once drawn, matches the snapshot.
    double best = 0;
    int sw = 0, sh = 0;
    for (int attempt = 0; attempt < 50 && best < 0.995; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<Rgb> shot = screenshot(w, sw, sh);
        if (shot.empty()) continue;
        best = std::max(best, share_matching(shot, sw, sh, ref, rw, rh));
    }
    EXPECT_GE(sw * 3, sh * 4 * 95 / 100) << "window " << sw << "x" << sh;
    EXPECT_GE(best, 0.995) << "window " << sw << "x" << sh << " against snapshot " << rw << "x"
                           << rh;

    // Typed into the window: an invalid choice beeps.
    type(w, "type --window " + std::to_string(w) + " 9");
    type(w, "key --window " + std::to_string(w) + " Return");
    EXPECT_TRUE(wait_for_trace(dir + "/trace.txt", " beep", 10)) << read_file(dir + "/trace.txt");

    close_window(w);
    int status = wait_child(mthell_, 15);
    EXPECT_EQ(status, 0) << read_file(dir + "/err.txt");
    EXPECT_NE(read_file(dir + "/trace.txt").find("exit 0"), std::string::npos);
}

// Closing the window while the waterfall runs leaves it as its Esc does: the scan
// direction changed by U (which is saved only when the waterfall is left) reaches the
// settings file, and the run ends with status 0.
TEST_F(RealWindow, ClosingTheWaterfallSavesItsSettings) {
    std::string dir = temp_dir();
    write_file(dir + "/keys.txt", "line G4ABC\nline 2\nwait 1\nkey U\nwait 1\n");
    mthell_ = spawn_mthell(
        {"--display", "sdl", "--keys", "keys.txt", "--trace", "trace.txt", "--speaker", "none"},
        dir, env());
    Window w = find_window();
    ASSERT_NE(w, 0u) << "no window; stderr: " << read_file(dir + "/err.txt");
    ASSERT_TRUE(wait_for_trace(dir + "/trace.txt", " graphics-on", 15));
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the script has typed U
    close_window(w);
    EXPECT_EQ(wait_child(mthell_, 15), 0) << read_file(dir + "/err.txt");
    std::string trace = read_file(dir + "/trace.txt");
    EXPECT_NE(trace.find("graphics-off"), std::string::npos) << trace;
    std::string settings = read_file(dir + "/DEFAULT.TXT");
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t nl; (nl = settings.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(settings.substr(from, nl - from));
    ASSERT_EQ(lines.size(), 13u) << settings;
    EXPECT_EQ(lines[12], "1") << settings; // dispupdown
}

std::string utc_hh_mm(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", utc.tm_hour, utc.tm_min);
    return text;
}

// The title follows the screens the operator opens (the waterfall, the MT-Hell transmitter
// and back to the menu), names the rx file by its base name and tells the time in UTC
// while the local time is half an hour off any UTC hour.
TEST_F(RealWindow, TitleFollowsTheScreenWithSourceAndUtcTime) {
    std::string dir = temp_dir();
    mkdir((dir + "/sounds").c_str(), 0755);
    ASSERT_TRUE(receive_support::write_wav(dir + "/sounds/quiet.wav", 8000,
                                           std::vector<std::int16_t>(8000 * 60, 0)));
    // The call sign is known, so the window opens on the menu and is typed into at once.
    ASSERT_EQ(run_script(dir, "line G4ABC\nline 7\n").status, 0);
    std::vector<std::string> environment = env();
    environment.push_back("TZ=XYZ-5:30");
    mthell_ = spawn_mthell({"--display", "sdl", "--trace", "trace.txt", "--speaker", "none", "--rx",
                            "sounds/quiet.wav", "--tx", "out.wav"},
                           dir, environment);
    Window w = find_window();
    ASSERT_NE(w, 0u) << "no window; stderr: " << read_file(dir + "/err.txt");
    std::string id = std::to_string(w);

    std::time_t before = std::time(nullptr) - 2;
    std::string menu = wait_for_screen(w, "menu", 20);
    std::time_t after = std::time(nullptr);
    std::string head = "mthell - menu | rx quiet.wav | ";
    ASSERT_EQ(menu.substr(0, head.size()), head);
    std::string clock = menu.substr(head.size());
    EXPECT_TRUE(clock == utc_hh_mm(before) + " UTC" || clock == utc_hh_mm(after) + " UTC")
        << menu << " at " << utc_hh_mm(after) << " UTC";

    type(w, "type --window " + id + " 2");
    type(w, "key --window " + id + " Return");
    EXPECT_EQ(wait_for_screen(w, "receive", 20).substr(0, 31), "mthell - receive | rx quiet.wav");
    EXPECT_TRUE(wait_for_trace(dir + "/trace.txt", "capture-start", 1));
    type(w, "key --window " + id + " Escape");
    EXPECT_EQ(wait_for_screen(w, "menu", 20).substr(0, 28), "mthell - menu | rx quiet.wav");

    type(w, "type --window " + id + " 5");
    type(w, "key --window " + id + " Return");
    std::string tx = wait_for_screen(w, "transmit", 20);
    EXPECT_EQ(tx.substr(0, 39), "mthell - transmit | rx quiet.wav | TX |") << tx;
    EXPECT_TRUE(wait_for_trace(dir + "/trace.txt", "playback-start", 1));
    type(w, "key --window " + id + " Escape");
    std::string back = wait_for_screen(w, "menu", 20);
    EXPECT_EQ(back.substr(0, 28), "mthell - menu | rx quiet.wav") << back;
    EXPECT_EQ(back.find("TX"), std::string::npos) << back;

    close_window(w);
    EXPECT_EQ(wait_child(mthell_, 15), 0) << read_file(dir + "/err.txt");
}

// The rig's dial in the title: a frequency and mode set on the rig show within 2 s, and a
// rig that stops answering shows as an unknown dial, not its last frequency.
TEST_F(RealWindow, TitleShowsTheRigsDial) {
    std::string why;
    int port = 0;
    Child rig = start_rigctld(port, why);
    ASSERT_GT(rig.pid, 0) << "cannot test the rig: " << why;
    std::string dir = temp_dir();
    ASSERT_EQ(run_script(dir, "line G4ABC\nline 7\n").status, 0);
    mthell_ = spawn_mthell({"--display", "sdl", "--speaker", "none", "--rx", "demo", "--tx", "none",
                            "--rig", "rigctld::" + std::to_string(port)},
                           dir, env());
    Window w = find_window();
    ASSERT_NE(w, 0u) << "no window; stderr: " << read_file(dir + "/err.txt");
    auto title_with = [&](const std::string &text, double seconds) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        std::string got = title(w);
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            got = title(w);
        }
        return got;
    };
    // The dummy rig starts on 145 MHz FM.
    std::string first = title_with(" | 145.0000 MHz FM | ", 10);
    EXPECT_EQ(first.rfind("mthell - menu | rx demo | 145.0000 MHz FM | ", 0), 0u) << first;
    int status;
    rigctl(port, "F 14079000", status);
    rigctl(port, "M USB 2400", status);
    auto tuned = std::chrono::steady_clock::now();
    std::string now = title_with(" | 14.0790 MHz USB | ", 10);
    EXPECT_NE(now.find(" | 14.0790 MHz USB | "), std::string::npos) << now;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - tuned).count(), 2.0);
    stop_child(rig);
    std::string lost = title_with(" | dial unknown | ", 10);
    EXPECT_NE(lost.find(" | dial unknown | "), std::string::npos) << lost;
    EXPECT_EQ(lost.find("MHz"), std::string::npos) << lost;
    close_window(w);
    EXPECT_EQ(wait_child(mthell_, 15), 0) << read_file(dir + "/err.txt");
}

// A watched text received shows in the title until a key is pressed in the window.
TEST_F(RealWindow, TitleShowsAWatchedTextUntilAKeyIsPressed) {
    std::string dir = temp_dir();
    ASSERT_EQ(run_script(dir, "line G4ABC\nline 7\n").status, 0);
    ASSERT_EQ(
        run_script(dir, "line 5\ntext cq de g4abc\nwait 8\nkey Esc\nline 7\n", {"--tx", "sent.wav"})
            .status,
        0);
    mthell_ = spawn_mthell({"--display", "sdl", "--trace", "trace.txt", "--speaker", "none", "--rx",
                            "sent.wav", "--tx", "out.wav", "--watch", "g4abc"},
                           dir, env());
    Window w = find_window();
    ASSERT_NE(w, 0u) << "no window; stderr: " << read_file(dir + "/err.txt");
    std::string id = std::to_string(w);
    ASSERT_EQ(wait_for_screen(w, "menu", 20).rfind("mthell - menu |", 0), 0u);
    EXPECT_EQ(title(w).find("WATCH"), std::string::npos) << title(w);
    type(w, "type --window " + id + " 2");
    type(w, "key --window " + id + " Return");
    ASSERT_TRUE(wait_for_trace(dir + "/trace.txt", " watch G4ABC\n", 30))
        << read_file(dir + "/err.txt");
    auto title_with = [&](bool watch) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string got;
        while (std::chrono::steady_clock::now() < deadline) {
            got = title(w);
            if ((got.find(" | WATCH G4ABC | ") != std::string::npos) == watch) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return got;
    };
    std::string noticed = title_with(true);
    EXPECT_EQ(noticed.rfind("mthell - receive | rx sent.wav | WATCH G4ABC | ", 0), 0u) << noticed;
    type(w, "key --window " + id + " shift");
    std::string seen = title_with(false);
    EXPECT_EQ(seen.find("WATCH"), std::string::npos) << seen;
    EXPECT_EQ(seen.rfind("mthell - receive |", 0), 0u) << seen;
    type(w, "key --window " + id + " Escape");
    EXPECT_EQ(wait_for_screen(w, "menu", 20).rfind("mthell - menu |", 0), 0u);
    close_window(w);
    EXPECT_EQ(wait_child(mthell_, 15), 0) << read_file(dir + "/err.txt");
}

// F11 and Alt+Enter (either Enter) ask the window manager for full screen and back, on
// the picture replay, where any key that reached the system would end the replay.
TEST_F(RealWindow, FullScreenKeysReachTheWindowManagerAndNoScreen) {
    std::string dir = temp_dir();
    constexpr std::size_t pix_bytes = 640 * 480 / 2; // two pixels a byte
    write_file(dir + "/FS0.PIX", std::string(pix_bytes, char(0x12)));
    write_file(dir + "/keys.txt", "line G4ABC\nline 3\n");
    mthell_ = spawn_mthell(
        {"--display", "sdl", "--keys", "keys.txt", "--trace", "trace.txt", "--speaker", "none"},
        dir, env());
    Window w = find_window();
    ASSERT_NE(w, 0u) << "no window; stderr: " << read_file(dir + "/err.txt");
    std::string id = std::to_string(w);
    std::string shown = wait_for_screen(w, "pictures", 20);
    ASSERT_EQ(shown.rfind("mthell - pictures | rx device | ", 0), 0u) << shown;
    ASSERT_TRUE(wait_for_trace(dir + "/trace.txt", "graphics-on", 1));

    act_as_window_manager();
    for (const char *key : {"F11", "alt+Return", "alt+KP_Enter"}) {
        SCOPED_TRACE(key);
        type(w, std::string("key --window ") + id + " " + key);
        EXPECT_EQ(full_screen_request(w, 10), 1);
        type(w, std::string("key --window ") + id + " " + key);
        EXPECT_EQ(full_screen_request(w, 10), 0);
    }
    // The trace's line follows the request.
    auto count = [&](const std::string &event) {
        std::string trace = read_file(dir + "/trace.txt");
        int n = 0;
        for (std::size_t at = 0; (at = trace.find(event, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count("window full-screen off") < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(count("window full-screen on"), 3) << read_file(dir + "/trace.txt");
    EXPECT_EQ(count("window full-screen off"), 3) << read_file(dir + "/trace.txt");

    // The replay still shows the picture; the next key the system gets ends it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(read_file(dir + "/trace.txt").find("graphics-off"), std::string::npos)
        << read_file(dir + "/trace.txt");
    EXPECT_EQ(title(w).rfind("mthell - pictures |", 0), 0u) << title(w);
    type(w, "key --window " + id + " space");
    EXPECT_TRUE(wait_for_trace(dir + "/trace.txt", "graphics-off", 15))
        << read_file(dir + "/trace.txt");
    EXPECT_EQ(wait_for_screen(w, "menu", 20).rfind("mthell - menu |", 0), 0u);

    close_window(w);
    EXPECT_EQ(wait_child(mthell_, 15), 0) << read_file(dir + "/err.txt");
}

TEST(Window, RefusedWithoutADisplay) {
    std::string dir = temp_dir();
    Child c = spawn_mthell({"--display", "sdl"}, dir,
                           {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="});
    int status = wait_child(c, 20);
    if (status < 0) stop_child(c);
    EXPECT_EQ(status, 2);
    EXPECT_NE(read_file(dir + "/err.txt").find("no display is reachable"), std::string::npos)
        << read_file(dir + "/err.txt");
}

// SDL is loaded on its first use. Where it cannot be (here a library of its name that is
// no shared object, found first on the library path), each use says why in one line with
// the status of that failure: the window is refused, the device list has no host audio.
TEST(Window, WithoutTheSdlLibraryEachUseSaysWhy) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--display", "sdl", "--keys", "keys.txt"}, 2, "mthell: cannot open the window: "},
        {{"--list-devices"}, 1, "mthell: no host audio: "},
    };
    for (const Case &c : cases) {
        std::string dir = temp_dir();
        write_file(dir + "/keys.txt", "line G4ABC\nline 7\n");
        write_file(dir + "/libSDL2-2.0.so.0", "");
        Child child = spawn_mthell(c.args, dir, {"LD_LIBRARY_PATH=" + dir, "DISPLAY=:97"});
        int status = wait_child(child, 20);
        if (status < 0) stop_child(child);
        std::string err = read_file(dir + "/err.txt");
        EXPECT_EQ(status, c.status) << c.args[0] << ": " << err;
        EXPECT_EQ(err.find(c.message + dir + "/libSDL2-2.0.so.0: file too short\n"), 0u)
            << c.args[0] << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.args[0] << ": " << err;
    }
}

// A headless run on a recording through the waterfall calls no SDL function: the dynamic
// loader's own list of the files it maps names the sound file library, and no SDL.
TEST(Window, HeadlessRunOnFilesLoadsNoSdl) {
    std::string dir = temp_dir();
    ASSERT_TRUE(
        receive_support::write_wav(dir + "/rx.wav", 5000, std::vector<std::int16_t>(5000 * 3, 0)));
    write_file(dir + "/keys.txt", "line G4ABC\nline 2\nwait rx-end\nkey Esc\nline 7\n");
    Child c = spawn_mthell({"--display", "headless", "--clock", "virtual", "--rx", "rx.wav", "--tx",
                            "tx.wav", "--keys", "keys.txt"},
                           dir, {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + dir + "/loaded"});
    int pid = c.pid;
    int status = wait_child(c, 20);
    if (status < 0) stop_child(c);
    EXPECT_EQ(status, 0) << read_file(dir + "/err.txt");
    std::string loaded = read_file(dir + "/loaded." + std::to_string(pid));
    EXPECT_NE(loaded.find("file=libsndfile.so.1"), std::string::npos) << loaded;
    EXPECT_EQ(loaded.find("SDL"), std::string::npos) << loaded;
}

// What ends a run before it needs a sound device opens none: a refused output or rx file
// (on the real clock, where the devices would be opened), and a PC without the card, which
// says why it ends after the system's own words.
TEST(Window, RunsThatNeedNoSoundDeviceLoadNoSdl) {
    const std::string formats = "mthell writes .wav, .flac or .ogg files (or - for raw samples on "
                                "standard output)";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err, out;
    };
    const Case cases[] = {
        {{"--tx", "out.mp3"}, 2, "mthell: --tx out.mp3: " + formats + "\n", ""},
        {{"--tx", "device", "--record", "rec.mp3"},
         2,
         "mthell: --record rec.mp3: mthell writes .wav, .flac or .ogg files\n",
         ""},
        {{"--rx", "nothere.wav"}, 2, "mthell: --rx nothere.wav: no such file\n", ""},
        {{"--card", "none"},
         1,
         "mthell: no sound card (--card none): the terminal ends with status 1\n",
         "Sound Blaster not detected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::string dir = temp_dir();
        write_file(dir + "/keys.txt", "line G4ABC\nline 7\n");
        std::vector<std::string> args = {"--display", "headless", "--clock",
                                         "real",      "--keys",   "keys.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child =
            spawn_mthell(args, dir, {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + dir + "/loaded"});
        int pid = child.pid;
        int status = wait_child(child, 20);
        if (status < 0) stop_child(child);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(read_file(dir + "/err.txt"), c.err);
        EXPECT_NE(read_file(dir + "/out.txt").find(c.out), std::string::npos)
            << read_file(dir + "/out.txt");
        std::string loaded = read_file(dir + "/loaded." + std::to_string(pid));
        EXPECT_FALSE(loaded.empty());
        EXPECT_EQ(loaded.find("SDL"), std::string::npos) << loaded;
        EXPECT_FALSE(file_exists(dir + "/rec.mp3"));
    }
}

} // namespace

// A fatal end in a window run (here: no sound card) still reaches the terminal that
// started mthell, so the reason does not vanish with the window.
TEST_F(RealWindow, FatalMessageReachesTheTerminal) {
    std::string dir = temp_dir();
    write_file(dir + "/keys.txt", "line G4ABC\n");
    mthell_ =
        spawn_mthell({"--display", "sdl", "--keys", "keys.txt", "--card", "none"}, dir, env());
    int status = wait_child(mthell_, 20);
    EXPECT_EQ(status, 1);
    EXPECT_NE(read_file(dir + "/err.txt").find("Sound Blaster not detected"), std::string::npos)
        << read_file(dir + "/err.txt");
}

// The demo in a window: the waterfall on the built-in signal, in real time; within 20 s
// the text is on the band, F10 keeps it, Esc and 7 end the run.
TEST_F(RealWindow, DemoFillsTheWaterfallWithItsText) {
    std::string dir = temp_dir();
    mthell_ = spawn_mthell(
        {"--demo", "--trace", "trace.txt", "--speaker", "none", "--tx", "out.wav"}, dir, env());
    Window w = find_window();
    ASSERT_NE(w, 0u) << "no window; stderr: " << read_file(dir + "/err.txt");
    std::string id = std::to_string(w);
    ASSERT_TRUE(wait_for_trace(dir + "/trace.txt", "graphics-on", 20))
        << read_file(dir + "/err.txt");
    auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(started + std::chrono::seconds(18));
    type(w, "key --window " + id + " F10");
    EXPECT_TRUE(wait_for_trace(dir + "/trace.txt", "beep", 10));
    type(w, "key --window " + id + " Escape");
    EXPECT_TRUE(wait_for_trace(dir + "/trace.txt", "graphics-off", 10));
    type(w, "type --window " + id + " 7");
    // The window may be gone before the key is released: only the run's end tells.
    int status;
    run_command("xdotool key --window " + id + " Return", env(), status);
    EXPECT_EQ(wait_child(mthell_, 20), 0) << read_file(dir + "/err.txt");

    receive_support::Screen pic =
        receive_support::unpack_pix(read_file(dir + "/mthell-demo/FS0.PIX"));
    ASSERT_FALSE(pic.empty());
    // A busy host may cost the waterfall a few columns: a speck off a letter still reads.
    std::string text =
        receive_support::mthell_reading::read_with_font(pic, 5000.0 / 512, 256.0 / 5000, 2, 1);
    EXPECT_NE(text.find("CQ CQ DE MTHELL"), std::string::npos) << text;
    EXPECT_FALSE(file_exists(dir + "/DEFAULT.TXT")); // the demo's station is its own
}

// The demo in a window ends, as any run does, when the window is closed; F10 there names
// the picture it saved in the title for 3 s.
TEST_F(RealWindow, DemoTitleNamesTheSavedPictureAndClosingEndsIt) {
    std::string dir = temp_dir();
    mthell_ = spawn_mthell({"--demo", "--trace", "trace.txt", "--speaker", "none", "--tx", "none"},
                           dir, env());
    Window w = find_window();
    ASSERT_NE(w, 0u) << "no window; stderr: " << read_file(dir + "/err.txt");
    std::string id = std::to_string(w);
    ASSERT_TRUE(wait_for_trace(dir + "/trace.txt", "graphics-on", 20))
        << read_file(dir + "/err.txt");
    auto title_with = [&](bool saved, double seconds) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        std::string got = title(w);
        while ((got.find(" | saved FS0.PIX | ") != std::string::npos) != saved &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            got = title(w);
        }
        return got;
    };
    std::string receiving = wait_for_screen(w, "receive", 20);
    EXPECT_EQ(receiving.find("saved"), std::string::npos) << receiving;
    type(w, "key --window " + id + " F10");
    ASSERT_TRUE(wait_for_trace(dir + "/trace.txt", "picture-saved FS0.PIX", 10));
    auto saved_at = std::chrono::steady_clock::now();
    std::string noticed = title_with(true, 5);
    EXPECT_EQ(noticed.rfind("mthell - receive | rx demo | saved FS0.PIX | ", 0), 0u) << noticed;
    std::string after = title_with(false, 10);
    double shown =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - saved_at).count();
    EXPECT_EQ(after.find("saved"), std::string::npos) << after;
    EXPECT_GE(shown, 2.5); // 3 s, less the title's half-second look
    close_window(w);
    EXPECT_EQ(wait_child(mthell_, 20), 0) << read_file(dir + "/err.txt");
    EXPECT_NE(read_file(dir + "/trace.txt").find("exit 0"), std::string::npos);
}
