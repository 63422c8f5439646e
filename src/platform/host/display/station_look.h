// What the station is doing, as the window's title and the page's state bar tell it: the
// screen shown, transmission, the push-to-talk line, a watched text, the dial.
#pragma once

#include <string>

#include "platform/machine/machine.h"

namespace host {

// The screen, told from what the machine shows and does: the card playing is a
// transmission; else graphics with the card capturing is a receive screen (scope or
// waterfall), graphics without it the picture replay, and text the menu.
enum class Screen { menu, transmit, receive, pictures };
Screen screen_shown(bool graphics, bool capturing, bool playing);
const char *screen_name(Screen screen); // "menu", "transmit", "receive", "pictures"

struct TitleState {
    Screen screen = Screen::menu;
    std::string capture_source; // the --rx value
    bool transmitting = false;  // the card plays
    bool ptt = false;           // the push-to-talk line is keyed
    int utc_hour = 0, utc_minute = 0;
    std::string watch;   // a watched text received, until a key is pressed in the window
    std::string dial;    // "14.0790 MHz USB", "dial unknown"; empty for a station without one
    std::string picture; // "saved FS0.PIX" for a few seconds after F10 (picture_notice)
};

// Looks at the machine from a display's thread, never waiting on the system: fills in the
// screen, transmission, push-to-talk, the watch notice, the dial and the last picture's
// notice (not the time nor the source). A screen is named once two looks in a row agree: a receive
// screen stops the card a moment before it leaves graphics mode, which is not the picture replay.
class StationLook {
  public:
    explicit StationLook(machine::Machine &pc) : pc_(pc) {}
    void look(TitleState &state);

  private:
    const machine::Sb16 *card();
    machine::Machine &pc_;
    const machine::Sb16 *card_ = nullptr;
    Screen last_seen_ = Screen::menu;
};

// The --rx value as the title shows it: a file by its base name, standard input as
// "stdin", devices and streams as given; at most 40 characters, each character outside
// printable ASCII (a control character, a byte, a whole UTF-8 character) shown as '?'.
std::string short_source(const std::string &capture_source);
// Each character outside printable ASCII as '?', as short_source shows it.
std::string plain_ascii(const std::string &text);

} // namespace host
