// The two MT-Hell speeds' timing and tones, as the transmitter sends them.
#pragma once

#include "reader/line.h"

namespace reader {

struct SpeedShape {
    double column_seconds; // one column's time
    double spacing_hz;     // between neighbouring tones
};

// Fast: 0.1 s columns, tones 25 Hz apart; Slow: 1 s columns, 5 Hz apart.
inline SpeedShape shape(Speed speed) {
    return speed == Speed::fast ? SpeedShape{0.1, 25.0} : SpeedShape{1.0, 5.0};
}

constexpr Speed speeds[] = {Speed::fast, Speed::slow};

} // namespace reader
