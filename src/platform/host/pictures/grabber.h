// Periodic grabs of the waterfall for grabber pages: at every UTC time (on the run's
// clock) that is a whole multiple of MINUTES since midnight, while the waterfall screen is
// shown, a PNG of the whole screen goes to grab-YYYYMMDDTHHMMZ.png in the picture directory,
// and latest.png there is replaced by it atomically.
#pragma once

#include <cstdint>

#include "platform/machine/machine.h"

namespace host {

// Registers the grabs with the machine's wait points; minutes from 1 to 60.
void start_grabs(machine::Machine &pc, int minutes);

// The first grab time at or after t, for grabs every `minutes` since each UTC midnight.
std::int64_t next_grab_time(std::int64_t t, int minutes);

} // namespace host
