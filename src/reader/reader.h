// The reader of received MT-Hell and CW: capture samples in, lines of text out. It finds each
// MT-Hell signal's comb of seven tones itself, anywhere in the band and at either speed,
// follows its drift, recovers its column grid and reads it with a TextReader of its own;
// several signals at once give separate lines. A CwReader reads the same samples for Morse,
// kept out of the bands the MT-Hell signals hold. Deterministic: the same samples give the
// same lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "reader/line.h"

namespace reader {

class Reader {
  public:
    explicit Reader(int rate_hz); // the input's sample rate
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    void feed(const std::int16_t *samples, std::size_t n); // the next samples, in order
    void finish();                  // the input ends: every line in progress ends
    std::vector<Line> take_lines(); // the lines that have ended, in the order they ended

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace reader
