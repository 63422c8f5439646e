// The recording the waterfall benchmarks feed the program: noise from a fixed generator
// with two steady tones, the same every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sndfile.h>
#include <string>
#include <vector>

// Noise with a few tones, at any rate and channel count (every channel the same), written
// a second at a time so that an hour of 44.1 kHz stereo needs no hour in memory.
inline bool make_recording(const std::string &path, double seconds, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<short> frames(std::size_t(rate) * std::size_t(channels));
    unsigned seed = 1;
    bool ok = true;
    auto total = std::size_t(seconds * rate);
    for (std::size_t t0 = 0; t0 < total && ok; t0 += std::size_t(rate)) {
        std::size_t n = std::min(total - t0, std::size_t(rate));
        for (std::size_t k = 0; k < n; k++) {
            std::size_t t = t0 + k;
            seed = seed * 1103515245u + 12345u;
            double noise = double(int(seed >> 16 & 0x7FFF) - 16384) / 16384.0 * 500;
            double tone = 4000 * std::sin(2 * M_PI * 900 * double(t) / rate) +
                          3000 * std::sin(2 * M_PI * 1500 * double(t) / rate);
            for (int c = 0; c < channels; c++)
                frames[k * std::size_t(channels) + std::size_t(c)] = short(noise + tone);
        }
        ok = sf_writef_short(f, frames.data(), sf_count_t(n)) == sf_count_t(n);
    }
    return sf_close(f) == 0 && ok;
}
