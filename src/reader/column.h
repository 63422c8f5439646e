// One column of an MT-Hell signal as the reader's tone filters saw it: what the front end
// hands to the text reader, one per column time, in order.
#pragma once

#include <cstdint>

namespace reader {

constexpr int tones = 7; // rows of the font, one tone each, bit 0 the bottom (lowest) one

struct Column {
    std::int64_t first_sample = 0; // index in the reader's input of the column's first sample
    // Each tone's matched-filter power over the column (|sum of the mixed samples|^2),
    // bottom row first.
    float power[tones] = {};
    // The mean power one of these filters shows with noise alone, in the same units.
    float noise = 0;
    float centre_hz = 0; // the signal's fourth tone at this column
};

} // namespace reader
