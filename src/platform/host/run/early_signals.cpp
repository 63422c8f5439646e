// What must be done before anything else of the process runs. An executable's
// pre-initialisers run before the constructors of the shared libraries it loads and long
// before main:
// - the stop signals are blocked, so a stop signal sent right after the start waits for the
//   run's watcher (stop.h) and stops the run in order, instead of ending the process by its
//   default action;
// - a closed standard descriptor is held by /dev/null before a library's constructor opens
//   something of its own that would take its number (the rig library's dependencies make a
//   socket pair there), to be read as standard input.
// Built into the program only: the tests' binary keeps its signals as they are.
#include "platform/host/run/standard_descriptors.h"
#include "platform/host/run/stop.h"

namespace {

void block_at_start(int, char **, char **) {
    host::block_stop_signals();
    host::hold_standard_descriptors();
}

using Initialiser = void (*)(int, char **, char **);
[[gnu::used, gnu::section(".preinit_array")]] Initialiser block_stop_signals_first = block_at_start;

} // namespace
