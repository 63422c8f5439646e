/*
 * Traces each tone, remembers its state and forwards it to the connected output callbacks,
 * skipping any that is null.
 */
#include "platform/machine/speaker.h"

#include "platform/machine/events.h"

namespace machine {

void Speaker::tone_on(unsigned frequency_hz) {
    event("beep", "%u", frequency_hz);
    frequency_hz_ = frequency_hz;
    sounding_ = true;
    if (output_.on) output_.on(frequency_hz);
}

void Speaker::tone_off() {
    sounding_ = false;
    if (output_.off) output_.off();
}

} // namespace machine
