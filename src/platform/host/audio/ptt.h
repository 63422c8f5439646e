// Push-to-talk: a transmitter keyed while the card plays, by the RTS or DTR line of a serial
// port or by a CAT command to the rig (--ptt rig). It is dropped when playback has left the
// host device and on every exit path; a serial line also (by the port's hang-up on close)
// when the process dies.
#pragma once

#include <string>

namespace host {

// spec: serial:PORT:rts|dtr, or rig (the rig opened by --rig, open by now). Opens the port with the line
// dropped; false with the reason in error when the spec is malformed or the port cannot be
// opened.
bool open_ptt(const std::string &spec, std::string &error);
bool ptt_open();
// No effect without push-to-talk; never waits for the rig (its thread keys it).
void ptt_key(bool on);
bool ptt_keyed(); // keyed now; safe from any thread
// Keying asked and not yet done: the playback device is given silence until it is, so that
// no sample goes out before the transmitter is keyed.
bool ptt_holds_audio();
void close_ptt(); // drops the line and closes the port (exit hook; the rig closes itself)

} // namespace host
