// What a CW line must show before it is written, so that noise, voices, other modes and
// MT-Hell are never read as Morse.
//  - Morse: several different characters of the table, few unknown, dots and dashes both, a
//    dash about three dots, nearly every mark and gap as long as its kind and none straying
//    far (dashes least of all), at 10 to 40 words a minute, never many marks in a row at one
//    unchanging pace; the tone well over the noise, and as strong from one mark to the next
//    as a fading signal can be.
//  - Not MT-Hell: a row of an MT-Hell signal is a tone keyed on and off too, but its
//    neighbours 25 Hz (a Fast comb's spacing) away are keyed with it, in the same columns;
//    and a row whose marks and gaps are all whole columns of 0.1 s or 1 s, with keyed tones
//    at the comb's spacing beside it, is taken for one. (A Slow signal's rows, 5 Hz apart,
//    all fall within a CW channel and beat there at an unchanging pace.)
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "reader/cw_channel.h"
#include "reader/morse_decoder.h"

namespace reader {

// One spectrum's look at a CW line and beside it: the excess over the floor (power over
// floor, less one) at the line's tone and at multiples of 25 Hz either side.
constexpr int beside_reach = 6; // tones of a Fast comb either side
constexpr double beside_spacing_hz = 25;
struct Beside {
    std::int64_t centre;                            // the input sample the spectrum is centred on
    std::array<float, 2 * beside_reach + 1> excess; // [beside_reach + j]: at j * spacing
};

bool reads_as_morse(const MorseReading &reading, const std::vector<Mark> &marks, int rate_hz);

// The line's marks and what the spectra saw from its first mark to its last.
bool looks_like_mt_hell(const std::vector<Mark> &marks, const std::vector<Beside> &beside,
                        int rate_hz);

} // namespace reader
