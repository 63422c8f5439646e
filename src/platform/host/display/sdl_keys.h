// Host key events to BIOS key codes. Keys that type no character (Esc, Enter, the
// function keys, arrows, the keypad, Ctrl and Alt combinations) are taken from the key
// press; printable characters from the text the host's layout produced, so a non-US
// layout types its own characters. A character a US key types gets that key's code; any
// other gets the code page 437 character with the scan code of the key that was pressed.
// A few keys belong to the window itself and never reach the system.
#pragma once

#include <SDL2/SDL_keyboard.h>
#include <cstdint>
#include <vector>

#include "platform/host/display/cp437.h"

namespace host {

// What the window does for a key it keeps for itself: F11 and Alt+Enter toggle full screen.
enum class WindowKey { none, full_screen };
WindowKey window_key(const SDL_Keysym &key);

class SdlKeys {
  public:
    // A key press (or a repeat of a held key). Returns the codes it gives at once: none for
    // a window key, nor for the text that comes with it.
    std::vector<std::uint16_t> key_down(const SDL_Keysym &key);
    // Text typed by the press before it (UTF-8).
    std::vector<std::uint16_t> text(const char *utf8);

  private:
    std::uint8_t last_scan_ = 0; // PC scan code of the last key pressed
    bool swallow_text_ = false;  // that press was complete; its text is not a second key
};

// The PC (set 1) scan code of a host key on the main block, 0 when it has none.
std::uint8_t pc_scan_code(SDL_Scancode scancode);

} // namespace host
