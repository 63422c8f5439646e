// A line of text read off a received signal (MT-Hell or CW): what a transcript writes.
#pragma once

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
    // 2500 Hz band, as the reader measured them over the line.
    double snr_db = 0;
};

} // namespace reader
