// The line a stop from outside the keyboard (the window closed, a signal, a held script's
// end) gives the console's line input: the host reads it off the screen (the main menu's
// exit entry). Empty, before the host installs its answer or when the screen asks for
// something else: the line input then ends the run.
#pragma once

#include <string>

namespace machine {

class Vga;

using StopAnswer = std::string (*)(const Vga &vga);

void install_stop_answer(StopAnswer answer);
std::string stop_answer(const Vga &vga);

} // namespace machine
