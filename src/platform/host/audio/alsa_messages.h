// alsa-lib, which SDL loads for its ALSA driver (and the sound server's ALSA plug-ins),
// prints its complaints ("ALSA lib pcm.c:...") on standard error for every device it
// tries. They go to the trace instead; mthell says in its own line what failed.
#pragma once

namespace host {

// Before SDL's audio starts. Loads nothing SDL would not: the library is taken only where
// it is installed, and is not linked.
void keep_alsa_messages_in_the_trace();

} // namespace host
