// Orderly stops from outside the keyboard: SIGTERM, SIGINT or SIGHUP, or a held key
// script whose input is used up on the virtual clock. The screen that runs is left as its
// Esc would leave it (the waterfall saves its settings), then the main menu's exit entry
// runs, so the run ends with status 0 and every file finished. A second signal during the
// stop ends the run at the system's next wait point, files still finished.
#pragma once

#include <string>

#include "platform/machine/machine.h"

namespace host {

// Blocks the three signals in this thread and every thread started after it. The program
// calls it before anything else of the process runs (early_signals.cpp), and again at boot.
// Children started later get an unblocked mask of their own.
void block_stop_signals();

// Starts the thread that takes the signals (they never run code in a signal handler) and
// registers the second signal's hard stop with the machine's wait points. A signal that
// came before it waits for it. The first signal also wakes the input waits that hold up the
// system (stop_wake.h).
void watch_stop_signals(machine::Machine &pc);

// Line input asked for while a stop runs: the menu's exit entry as the screen shows it
// ("7\n" for "7. Exit Program."), or empty when the screen asks for something else.
std::string stop_answer(const machine::Vga &vga);

} // namespace host
