// The window: one display thread creates it, pumps its events (keys into the machine's
// keyboard, a close into a quit request) and presents the VGA as a monitor shows it, at
// up to 60 frames a second and only when something changed.
#pragma once

#include <cstdint>
#include <string>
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

} // namespace host
