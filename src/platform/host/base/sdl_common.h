// SDL's subsystems are started from more than one thread (the window's, the audio
// devices'); these start and stop them one at a time.
#pragma once

#include <SDL2/SDL.h>
#include <string>

namespace host {

bool sdl_start(Uint32 subsystem, std::string &error);
void sdl_stop(Uint32 subsystem);

} // namespace host
