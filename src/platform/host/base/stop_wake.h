// A stop asked from outside (a stop signal) wakes every wait for input that holds up the
// system's thread: the header of a stream awaited at start, and a live input read on the
// virtual clock. Such a wait polls stop_wake_fd() beside its input; the descriptor stays
// readable from the first stop on, so every later wait returns at once as well.
#pragma once

namespace host {

int stop_wake_fd(); // -1 when no descriptor could be made (waits are then not woken)
bool stop_asked();
void ask_stop(); // from any thread; the first call wakes the waits

} // namespace host
