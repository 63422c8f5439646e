// A line of text read off a received signal (MT-Hell or CW): what a transcript writes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace reader {

// The two MT-Hell speeds, Fast (0.1 s columns, tones 25 Hz apart) and Slow (1 s columns, 5 Hz
// apart), and CW (Morse code on one tone, at any speed).
enum class Speed { fast, slow, cw };

inline const char *speed_name(Speed speed) {
    switch (speed) {
    case Speed::fast:
        return "fast";
    case Speed::slow:
        return "slow";
    case Speed::cw:
        break;
    }
    return "cw";
}

struct Line {
    std::int64_t first_sample = 0; // in the reader's input: the line's first column or element
    Speed speed = Speed::fast;
    double centre_hz = 0; // MT-Hell: the fourth (middle) tone at the line's start; CW: its tone
    std::string text;     // upper case; '?' for a character that cannot be told
    std::int64_t last_sample = 0; // in the reader's input: where its last column or element begins
    // The signal against the noise, in dB: a keyed tone's power against the noise's in a
    // 2500 Hz band, as the reader measured them over the line. The tone's power is the mean
    // while it is keyed (a sine of amplitude A has A^2 / 2): MT-Hell's over the tones' on
    // pixels of the line's glyphs, CW's over its marks, the noise's share taken out of it;
    // the noise's is its density near the signal times 2500 Hz. A fading signal gives its
    // mean power over the line.
    double snr_db = 0;
};

// The band an SNR's noise is counted in.
constexpr double snr_band_hz = 2500;

// A keyed tone's SNR in dB as a Line holds it, from what a filter tuned to it shows: the
// tone's power there over the noise's (the power with the tone less that of noise alone,
// over the latter), and the filter's equivalent noise bandwidth in hertz (the rate times its
// taps' squares summed, their sum one: 1 / T for a sum over T seconds). At the least -30 dB:
// no line is read under that.
inline double snr_db(double excess, double noise_bandwidth_hz) {
    double ratio = excess * noise_bandwidth_hz / snr_band_hz;
    return 10 * std::log10(std::max(ratio, 1e-3));
}

} // namespace reader
