// Push-to-talk: a transmitter keyed by the RTS or DTR line of a serial port while the card
// plays. The line is dropped when playback has left the host device, on every exit path,
// and (by the port's hang-up on close) when the process dies.
#pragma once

#include <string>

namespace host {

// spec: serial:PORT:rts|dtr. Opens the port with the line dropped; false with the reason
// in error when the spec is malformed or the port cannot be opened.
bool open_ptt(const std::string &spec, std::string &error);
bool ptt_open();
void ptt_key(bool on); // no effect without a port
bool ptt_keyed();      // the line is raised now; safe from any thread
void close_ptt();      // drops the line and closes the port (exit hook)

} // namespace host
