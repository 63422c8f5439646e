// The rig through the rig library (hamlib): a radio on a serial or USB port, or a rigctld
// daemon that several programs share. It is opened at start; then a thread of its own reads
// the dial about once a second and keys push-to-talk when asked, so that neither the
// system's thread nor an audio callback ever waits for the rig. A rig that stops answering
// is said once and traced (rig-lost), the dial becomes unknown, and it is opened again every
// 5 s until it answers (rig-back); the run goes on.
#pragma once

#include <string>

#include "platform/host/rig/rig_spec.h"

namespace host::rig {

// Opens the rig and reads its dial once, before the system runs. False with one line in
// error: an unknown model, or the library's reason the rig cannot be opened.
bool open_rig(const RigSpec &spec, std::string &error);
// The rig's thread; after open_rig.
void start_rig();
// Stops the thread, drops push-to-talk if the rig was keyed, closes the rig (exit hook).
void close_rig();

// Push-to-talk by CAT command. Asking never waits: the rig's thread carries it out.
void ask_ptt(bool on);
bool ptt_keyed(); // the rig has said push-to-talk is on
// Asked on and not yet carried out (nor failed): the playback holds its audio back, so that
// the first sample reaches the transmitter keyed.
bool ptt_pending();

} // namespace host::rig
