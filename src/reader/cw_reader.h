// The reader of CW: capture samples in, lines of Morse text out. It finds keyed narrow tones
// anywhere in the band itself (CwSearch), reads each with a channel of its own from a few
// seconds before it was found (CwChannel), and turns a line's marks into text once the line
// has ended (read_morse): after three seconds without a mark, or at 78 characters. A line is
// written only when it is Morse beyond doubt (cw_checks.h): several characters of the table,
// dots and dashes of one speed, a tone steady in level, and no keyed neighbours at MT-Hell's
// tone spacing; one that is not may still hold Morse up to or after a pause, which is
// written. Bands where the MT-Hell reader has found a signal can be excluded. Deterministic:
// the same samples give the same lines however they are cut up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "reader/line.h"

namespace reader {

class CwReader {
  public:
    explicit CwReader(int rate_hz); // the input's sample rate
    ~CwReader();
    CwReader(const CwReader &) = delete;
    CwReader &operator=(const CwReader &) = delete;

    void feed(const std::int16_t *samples, std::size_t n); // the next samples, in order
    void finish();                  // the input ends: every line in progress ends
    std::vector<Line> take_lines(); // the lines that have ended, in the order they ended

    // The band from low_hz to high_hz holds an MT-Hell signal up to input sample until: no
    // CW is read in it until then, and a CW line in it that began before then is dropped.
    void exclude(double low_hz, double high_hz, std::int64_t until);

    // Beside such a band its signal's outer rows leak into a CW channel: elements in the band
    // from low_hz to high_hz that begin before input sample until are no part of a CW line.
    void quiet(double low_hz, double high_hz, std::int64_t until);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace reader
