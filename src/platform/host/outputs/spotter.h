// Spots, as skimmers make them: a call read off the air is spotted when it has been read
// twice within 10 minutes near the same frequency, and then not again for 10 minutes
// within 300 Hz of where it was spotted.
#pragma once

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

class Spotter {
  public:
    // A line's calls, heard at rf_hz at utc_ns: the spots they make now, in the calls' order.
    std::vector<Spot> heard(std::int64_t utc_ns, const std::vector<std::string> &calls,
                            double rf_hz, ::reader::Speed speed, double snr_db, bool cq);
};

// The spot as a DX cluster sends it, without a line end:
// "DX de G4ABC-#:    14080.5  OK1XYZ       MT-HELL 12 dB CQ               0731Z"
std::string dx_line(const Spot &spot);

} // namespace host::outputs
