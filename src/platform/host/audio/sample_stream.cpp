#include "platform/host/audio/sample_stream.h"

#include <cstdlib>

namespace host {

namespace {

bool parse_int(const std::string &text, long low, long high, long &value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

} // namespace

bool parse_raw_format(const std::string &text, RawFormat &format, std::string &error) {
    auto colon = text.find(':');
    long rate, channels = 1;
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

void mix_to_mono(const std::int16_t *frames, std::size_t n, int channels, std::int16_t *out) {
    if (channels == 1) {
        if (out != frames)
            for (std::size_t i = 0; i < n; ++i) out[i] = frames[i];
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        long sum = 0;
        for (int c = 0; c < channels; ++c) sum += frames[i * std::size_t(channels) + std::size_t(c)];
        out[i] = std::int16_t(sum / channels);
    }
}

void decode_s16le(const unsigned char *bytes, std::size_t samples, std::int16_t *out) {
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = std::int16_t(std::uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
}

} // namespace host
