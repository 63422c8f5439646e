// The PC speaker: sound() programs the machine's speaker to a tone and opens its gate,
// nosound() closes it. The speaker notes the tone in the trace and has the host play it.
#include "platform/speaker.h"

#include "platform/machine/machine.h"

void sound(unsigned frequency_hz) {
    machine::pc().speaker.tone_on(frequency_hz);
}

void nosound() {
    machine::pc().speaker.tone_off();
}
