// The window: one display thread creates it, pumps its events (keys into the machine's
// keyboard, a close into a quit request) and presents the VGA as a monitor shows it, at
// up to 60 frames a second and only when something changed. F11 and Alt+Enter toggle
// full screen. The title tells the screen, the capture source, transmission, the
// push-to-talk line and the UTC time.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/machine.h"

namespace host {

// Opens the window on its own thread and waits until it is up. False, with the reason in
// error, when no display is reachable or the window cannot be created. capture_source
// names what the card captures (the --rx option), for the window's title.
bool start_sdl_display(machine::Machine &pc, const std::string &capture_source,
                       std::string &error);
void stop_sdl_display(); // closes the window (exit hook); safe to call when none is open

// Where a picture of the 4:3 monitor goes in a window of this size: the largest 4:3
// rectangle, or a whole multiple of 640x480 when one comes close to it, centred.
struct Placement {
    int x, y, w, h;
};
Placement place_picture(int window_w, int window_h);

// The default window: the largest whole multiple of 640x480 that leaves room for the
// desktop's panels and the window's frame on a screen of this usable size.
void default_window_size(int usable_w, int usable_h, int &w, int &h);

// The frame the VGA shows, as 0xRRGGBB pixels: the picture a snapshot holds (640x480 in
// graphics mode, 640x400 in text mode), with the text cursor when cursor_on.
void compose_frame(const machine::Vga &vga, bool cursor_on, std::vector<std::uint32_t> &pixels,
                   int &width, int &height);

// The screen as the title names it, told from what the machine shows and does: the card
// playing is a transmission; else graphics with the card capturing is a receive screen
// (scope or waterfall), graphics without it the picture replay, and text the menu.
// The graphics screen kept as ARGB pixels (640x480): only the framebuffer rows marked in
// `rows` are converted again through palette and DAC.
void compose_graphics_rows(const machine::Vga &vga, const std::bitset<machine::Vga::height> &rows,
                           std::vector<std::uint32_t> &pixels);
// The runs of marked rows, first and last of each, top to bottom.
std::vector<std::pair<int, int>> row_runs(const std::bitset<machine::Vga::height> &rows);

enum class Screen { menu, transmit, receive, pictures };
Screen screen_shown(bool graphics, bool capturing, bool playing);

struct TitleState {
    Screen screen = Screen::menu;
    std::string capture_source; // the --rx value
    bool transmitting = false;  // the card plays
    bool ptt = false;           // the push-to-talk line is keyed
    int utc_hour = 0, utc_minute = 0;
    std::string watch; // a watched text received, until a key is pressed in the window
    std::string dial;  // "14.0790 MHz USB", "dial unknown"; empty for a station without one
};

// "mthell - receive | rx demo | 14.0790 MHz USB | TX | PTT | WATCH G4ABC | 14:03 UTC"; the
// dial when the station has one, TX, PTT and WATCH only while on. Plain ASCII: an X11 window
// takes its title in the characters of the C locale mthell runs in.
std::string window_title(const TitleState &state);

// The --rx value as the title shows it: a file by its base name, standard input as
// "stdin", devices and streams as given; at most 40 characters, each character outside
// printable ASCII (a control character, a byte, a whole UTF-8 character) shown as '?'.
std::string short_source(const std::string &capture_source);

} // namespace host
