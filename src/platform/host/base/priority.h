// Real time: the system's thread and the card's device thread run with a low real-time
// priority when the host allows it, so a busy desktop does not make the waterfall miss
// capture halves (the card's ring gives the system 6.4 ms at 5000 Hz).
#pragma once

namespace host {

// For the calling thread and the threads it starts from now on. Quietly does nothing
// where the host does not allow it; the trace says which.
void raise_realtime_priority();

} // namespace host
