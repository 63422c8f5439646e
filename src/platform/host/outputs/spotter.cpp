#include "platform/host/outputs/spotter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host::outputs {

namespace {

bool near(std::int64_t a_ns, double a_hz, std::int64_t b_ns, double b_hz) {
    return std::llabs(a_ns - b_ns) <= spot_window_ns && std::fabs(a_hz - b_hz) <= spot_span_hz;
}

// Keeps at most spot_memory marks, the latest.
template <class Marks> void bound(Marks &marks) {
    if (marks.size() <= spot_memory) return;
    std::sort(marks.begin(), marks.end(),
              [](const auto &a, const auto &b) { return a.utc_ns > b.utc_ns; });
    marks.resize(spot_memory);
}

// text cut or padded with spaces to exactly width characters.
std::string fit(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

const char *mode_name(::reader::Speed speed) {
    switch (speed) {
    case ::reader::Speed::fast:
        return "MT-HELL";
    case ::reader::Speed::slow:
        return "MT-HELL-S";
    case ::reader::Speed::cw:
        break;
    }
    return "CW";
}

} // namespace

void Spotter::forget(std::int64_t utc_ns) {
    for (std::vector<Mark> *marks : {&reads_, &spots_})
        std::erase_if(
            *marks, [&](const Mark &m) { return std::llabs(utc_ns - m.utc_ns) > spot_window_ns; });
}

std::vector<Spot> Spotter::heard(std::int64_t utc_ns, const std::vector<std::string> &calls,
                                 double rf_hz, ::reader::Speed speed, double snr_db, bool cq) {
    forget(utc_ns);
    std::vector<Spot> made;
    for (const std::string &call : calls) {
        auto same = [&](const Mark &m) {
            return m.call == call && near(m.utc_ns, m.rf_hz, utc_ns, rf_hz);
        };
        if (std::any_of(spots_.begin(), spots_.end(), same)) {
            // Spotted here lately: the read counts toward the next spot, after the hold.
            reads_.push_back({call, utc_ns, rf_hz});
            continue;
        }
        if (std::none_of(reads_.begin(), reads_.end(), same)) {
            reads_.push_back({call, utc_ns, rf_hz});
            continue;
        }
        std::erase_if(reads_, same); // used up by this spot
        spots_.push_back({call, utc_ns, rf_hz});
        made.push_back({utc_ns, "", call, rf_hz, speed, snr_db, cq});
    }
    bound(reads_);
    bound(spots_);
    return made;
}

std::string dx_line(const Spot &spot) {
    // The frequency to 0.1 kHz, rounded from whole hertz so that 14080550 Hz is 14080.6.
    long long tenths = std::llround(spot.rf_hz / 100);
    char frequency[32];
    std::snprintf(frequency, sizeof frequency, "%s%lld.%lld", tenths < 0 ? "-" : "",
                  std::llabs(tenths) / 10, std::llabs(tenths) % 10);
    // Up to 10 characters (99999999.9 kHz) end at column 24; a longer one cannot be told.
    std::string khz = frequency;
    if (khz.size() > 10) khz = "?";
    // The spotter's field, "CALL-#:", ends a space before the frequency; a long call is
    // cut to its room rather than push the columns.
    std::size_t room = 24 - khz.size() - 1 - 6;
    std::string spotter = spot.spotter.substr(0, room - 3) + "-#:";
    std::string comment = mode_name(spot.speed);
    comment += " " + std::to_string(std::lround(spot.snr_db)) + " dB";
    if (spot.cq) comment += " CQ";
    // The minute of the UTC day, counted down from the epoch as well as up.
    constexpr std::int64_t minute_ns = 60'000'000'000;
    std::int64_t minute = spot.utc_ns / minute_ns;
    if (spot.utc_ns % minute_ns < 0) --minute;
    std::int64_t minute_of_day = (minute % 1440 + 1440) % 1440;
    char time[8];
    std::snprintf(time, sizeof time, "%02d%02dZ", int(minute_of_day / 60), int(minute_of_day % 60));
    return "DX de " + fit(spotter, room) + std::string(24 - 6 - room - khz.size(), ' ') + khz +
           "  " + fit(spot.call, 12) + " " + fit(comment, 30) + " " + time;
}

} // namespace host::outputs
