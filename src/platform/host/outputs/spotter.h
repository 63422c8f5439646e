// Spots, as skimmers make them: a call read off the air is spotted when it has been read
// twice within 10 minutes within 300 Hz, and then not again for 10 minutes within 300 Hz
// of where it was spotted. The reads a spot was made of are used up: after those 10
// minutes the call is spotted there again once it has been read twice since the spot.
// Elsewhere in the band (more than 300 Hz away) it is a call of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/line.h"

namespace host::outputs {

struct Spot {
    std::int64_t utc_ns = 0; // the confirming line's time
    std::string spotter;     // the station's own call sign
    std::string call;        // the call spotted
    double rf_hz = 0;        // where it was heard
    ::reader::Speed speed = ::reader::Speed::fast;
    double snr_db = 0;
    bool cq = false; // the confirming line was a CQ
};

constexpr std::int64_t spot_window_ns = 600'000'000'000; // 10 minutes
constexpr double spot_span_hz = 300;
// The reads and spots kept at most (a band full of calls, or noise read as calls): past
// it the oldest are forgotten first.
constexpr std::size_t spot_memory = 4096;

class Spotter {
  public:
    // A line's calls, heard at rf_hz at utc_ns: the spots they make now, in the calls' order.
    // Lines may come a little out of time order (the readers of each speed are apart);
    // what is more than 10 minutes from utc_ns either way is forgotten.
    std::vector<Spot> heard(std::int64_t utc_ns, const std::vector<std::string> &calls,
                            double rf_hz, ::reader::Speed speed, double snr_db, bool cq);

  private:
    struct Mark {
        std::string call;
        std::int64_t utc_ns;
        double rf_hz;
    };
    void forget(std::int64_t utc_ns);
    std::vector<Mark> reads_; // reads not yet used up by a spot
    std::vector<Mark> spots_; // spots made in the last 10 minutes
};

// The spot as a DX cluster sends it, 75 characters without a line end: the spotter from
// column 6, the frequency in kHz ending at column 24, the call from 26, the comment (mode,
// SNR, CQ) from 39, the time HHMMZ from 70. A field too long for its room is cut.
// "DX de G4ABC-#:   14080.5  OK1XYZ       MT-HELL 12 dB CQ               0731Z"
std::string dx_line(const Spot &spot);

} // namespace host::outputs
