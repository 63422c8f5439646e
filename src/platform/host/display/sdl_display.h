// The window: one display thread creates it, pumps its events (keys into the machine's
// keyboard, a close into a quit request) and presents the VGA as a monitor shows it, at
// up to 30 frames a second, only when something changed and only what changed. F11 and Alt+Enter
// toggle full screen. The title tells the screen, the capture source, transmission, the
// push-to-talk line and the UTC time.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/display/screen_compose.h"
#include "platform/host/display/station_look.h"
#include "platform/machine/machine.h"

namespace host {

// Opens the window on its own thread and waits until it is up. False, with the reason in
// error, when no display is reachable or the window cannot be created. capture_source
// names what the card captures (the --rx option), for the window's title.
bool start_sdl_display(machine::Machine &pc, const std::string &capture_source, std::string &error);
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

// "mthell - receive | rx demo | 14.0790 MHz USB | TX | PTT | WATCH G4ABC | saved FS0.PIX |
// 14:03 UTC"; the dial when the station has one, TX, PTT, WATCH and the picture's notice
// only while on. Plain ASCII: an X11 window
// takes its title in the characters of the C locale mthell runs in.
std::string window_title(const TitleState &state);

} // namespace host
