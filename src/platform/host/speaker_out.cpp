#include "platform/host/speaker_out.h"

namespace host {

// No host speaker output yet: the tone is only traced.
void speaker_on(unsigned) {}
void speaker_off() {}

} // namespace host
