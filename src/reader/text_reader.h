// Text from the columns of one signal: each column's bits decided against levels that follow
// the signal and the noise, glyphs split at blank columns and matched against the font by
// fewest differing bits, spaces from blank runs, and lines ended as a transcript ends them
// (20 blank columns, or 78 characters).
#pragma once

#include <vector>

#include "reader/column.h"
#include "reader/line.h"

namespace reader {

class TextReader {
  public:
    explicit TextReader(Speed speed);
    // With each row's gain to start from (the strongest 1), as the band's spectrum shows it.
    TextReader(Speed speed, const double (&gains)[tones]);
    ~TextReader();
    TextReader(const TextReader &) = delete;
    TextReader &operator=(const TextReader &) = delete;

    void column(const Column &column); // the next column, in order
    void finish();                     // no more columns: a line in progress ends
    bool in_line() const;              // a line has begun and not yet ended
    // How well the columns so far read as text: glyphs read whole count most, glyphs read
    // at all less, pieces that are no glyph against it. A comb placed a tone off reads as
    // pieces and damaged glyphs.
    double quality() const;
    void gains(double (&out)[tones]) const; // each row's gain as learned so far
    std::vector<Line> take_lines();         // the lines that have ended, oldest first

  private:
    struct State;
    State *state_;
};

} // namespace reader
