/*
 * Parses the --rx-rate text, and writes the format only once both numbers are in range.
 */
#include "platform/host/audio/sample_stream.h"

#include <cstdlib>

namespace host {

namespace {

bool parse_int(const std::string &text, long low, long high, long &value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // An overlong number comes back as LONG_MAX, which the range check refuses.
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

} // namespace

bool parse_raw_format(const std::string &text, RawFormat &format, std::string &error) {
    auto colon = text.find(':');
    long rate, channels = 1;
    // Without a colon the first part is the whole text; "48000:2" gives 2 channels, "48000:" fails
    // on its empty count.
    if (!parse_int(text.substr(0, colon), 1000, 768000, rate) ||
        (colon != std::string::npos && !parse_int(text.substr(colon + 1), 1, 32, channels))) {
        error = "--rx-rate must be RATE or RATE:CHANNELS (1000 to 768000 Hz, 1 to 32 channels), "
                "not '" + text + "'";
        return false;
    }
    format.rate = int(rate);
    format.channels = int(channels);
    return true;
}

} // namespace host
