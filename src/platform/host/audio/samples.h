// 16-bit samples as the card takes them, and the other forms audio takes on the way:
// floats in -1..1 (for the rate converters), signed 16-bit little-endian bytes (pipes, UDP,
// standard output), interleaved channels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace host {

constexpr float sample_full_scale = 32768.0f;

// Where the rate converters' passband ends, as a share of the lower rate's half: 2450 Hz at
// the card's 5000 Hz, so a signal at the top of the band comes through as strong as one in
// its middle (libsoxr's own default ends at 0.913, 2282 Hz, and is 8 dB down by 2400).
constexpr double passband_end = 0.98;

// Exact: every 16-bit sample comes back from sample_to_float through float_to_sample.
inline float sample_to_float(std::int16_t s) {
    return float(s) / sample_full_scale;
}

// Rounded, and clipped at full scale. A value that is no number (a damaged float file holds
// one, and the rate converter passes it on) is silence: converting it is undefined.
inline std::int16_t float_to_sample(float x) {
    if (std::isnan(x)) return 0;
    return std::int16_t(std::clamp(std::nearbyint(x * sample_full_scale), -32768.0f, 32767.0f));
}

inline void decode_s16le(const unsigned char *bytes, std::size_t samples, std::int16_t *out) {
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = std::int16_t(std::uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
}

inline void encode_s16le(const std::int16_t *samples, std::size_t n, unsigned char *bytes) {
    for (std::size_t i = 0; i < n; ++i) {
        auto v = std::uint16_t(samples[i]);
        bytes[2 * i] = std::uint8_t(v);
        bytes[2 * i + 1] = std::uint8_t(v >> 8);
    }
}

// Interleaved frames to mono, the channels averaged; in and out may be the same.
inline void mix_to_mono(const std::int16_t *frames, std::size_t n, int channels,
                        std::int16_t *out) {
    if (channels == 1) {
        if (out != frames) std::copy_n(frames, n, out);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        long sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += frames[i * std::size_t(channels) + std::size_t(c)];
        out[i] = std::int16_t(sum / channels);
    }
}

} // namespace host
