// The PC speaker. Headless runs only note the tone in the trace; a window run hands it
// to the host speaker backend when there is one.
#include "platform/speaker.h"

#include "platform/host/audio/speaker_out.h"
#include "platform/host/run/trace.h"

void sound(unsigned frequency_hz) {
    host::trace("beep", "%u", frequency_hz);
    host::speaker_on(frequency_hz);
}

void nosound() { host::speaker_off(); }
