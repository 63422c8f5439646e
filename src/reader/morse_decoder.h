// Text from the timing of CW marks. Blips and drop-outs much shorter than a dot are cleared
// away, and the marks and gaps put back to their sent lengths (thresholds under the tone's
// half lengthen every mark and shorten every gap alike). The speed is found from the first
// marks and gaps: the dot that fits them best as dots and dashes of one and three, gaps of
// one, three and seven. Then each mark is taken for a dot or a dash and each gap for one
// within a character, between characters or between words, against dot, dash and gap
// lengths that follow the sender as he speeds up or slows down, and that take up a new speed
// at a word's start when he changes it all at once. Characters come from the program's own
// Morse table, the one its identification is sent with; a pattern it does not hold is '?'.
// What fits and what does not is counted, so that a caller can tell keyed Morse from what
// only looks like it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "reader/cw_channel.h"

namespace reader {

struct MorseReading {
    std::string text;
    // For each character of text, the index among the marks given of its first mark (a
    // space: of the next character's).
    std::vector<std::size_t> first_mark;
    double dot_seconds = 0; // the speed found at the start
    double dash_dots = 0;   // the dashes' mean length over the dots'
    int dots = 0, dashes = 0;
    int marks_fit = 0; // marks within reach of the dot's or the dash's length then
    int gaps = 0;      // gaps within characters
    int gaps_fit = 0;  // of those, within reach of a dot's length
    // How far the dots, the dashes and the gaps within characters stray from the lengths
    // followed: the root mean square of the logarithm of length over followed length.
    double dot_spread = 0, dash_spread = 0, gap_spread = 0;
    int known = 0, unknown = 0; // characters read, '?'
    int formed = 0;             // known characters of two elements or more (not E or T)
    int distinct = 0;           // different known characters
};

MorseReading read_morse(const std::vector<Mark> &marks, int rate_hz);

// The dot that best explains these marks' and gaps' lengths in seconds.
double fitting_dot(const std::vector<double> &marks, const std::vector<double> &gaps);

} // namespace reader
