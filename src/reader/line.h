// A line of text read off received MT-Hell: what a transcript writes.
#pragma once

#include <cstdint>
#include <string>

namespace reader {

// The two speeds: Fast (0.1 s columns, tones 25 Hz apart), Slow (1 s columns, 5 Hz apart).
enum class Speed { fast, slow };

inline const char *speed_name(Speed speed) {
    return speed == Speed::fast ? "fast" : "slow";
}

struct Line {
    std::int64_t first_sample = 0; // index in the reader's input of the line's first column
    Speed speed = Speed::fast;
    double centre_hz = 0; // the signal's fourth (middle) tone at the line's start
    std::string text;     // upper case; '?' for a character that cannot be told
};

} // namespace reader
