// Where the PC speaker's tone is heard: nowhere (headless, --speaker none), or a host
// output device.
#pragma once

#include <string>

namespace host {

// spec: "device" (the host's default output), "device:N" or "device:NAME" (a playback
// device chosen as --tx chooses it), or "none". Until this is called the tone is heard
// nowhere. A spec of another form, or one that picks no device or several, gives false and
// error; a device that cannot be opened, or no host audio, is reported once on stderr and
// the run goes on without beeps.
bool open_speaker(const std::string &spec, std::string &error);

void speaker_on(unsigned frequency_hz);
void speaker_off();

} // namespace host
