// Where the PC speaker's tone is heard: nowhere (headless, --speaker none), or a host
// output device.
#pragma once

namespace host {

void speaker_on(unsigned frequency_hz);
void speaker_off();

} // namespace host
