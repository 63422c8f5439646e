#include "platform/host/base/sdl_common.h"

#include <mutex>

namespace host {

namespace {
std::mutex sdl_mutex;
} // namespace

bool sdl_start(Uint32 subsystem, std::string &error) {
    std::lock_guard lock(sdl_mutex);
    // Ctrl-C and the other stop signals are mthell's own (an orderly stop); SDL does not
    // take them over.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A receiver's audio often comes from another program's output: its monitor source is
    // a capture device like any other.
    SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "mthell");
    if (SDL_InitSubSystem(subsystem) != 0) {
        error = SDL_GetError();
        return false;
    }
    return true;
}

void sdl_stop(Uint32 subsystem) {
    std::lock_guard lock(sdl_mutex);
    SDL_QuitSubSystem(subsystem);
}

} // namespace host
