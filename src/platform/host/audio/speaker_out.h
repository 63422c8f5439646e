// Where the PC speaker's tone is heard: nowhere (headless, --speaker none), or a host
// output device.
#pragma once

#include <string>

namespace host {

// spec: "device" (the host's default output), "device:NAME" or "none". Until this is
// called the tone is heard nowhere. A device that cannot be opened is reported once.
void open_speaker(const std::string &spec);

void speaker_on(unsigned frequency_hz);
void speaker_off();

} // namespace host
