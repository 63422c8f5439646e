// A narrow line beside an MT-Hell comb whose leakage into the tones' filters counts: a carrier,
// a CW signal, another signal's tone.
#pragma once

namespace reader {

struct Interferer {
    double hz;
    // No other line stands near it: a lone line (a carrier, a CW signal) whose keying can be
    // told sub-block by sub-block, where another signal's comb of lines cannot.
    bool lone;
};

} // namespace reader
