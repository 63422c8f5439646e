// What else a band holds besides the signals a reader reads, for its tests and benchmarks:
// pink noise, bursts of noise, voices (voiced syllables of harmonics under moving formants,
// and hissed ones),
// RTTY-like FSK (45.45 Bd, 170 Hz shift, start and stop bits), PSK31-like phase reversals
// (31.25 Bd, cosine-shaped amplitude through each reversal, varicode-like characters),
// steady carriers; each from a seed, the same samples for the same seed, as floats at a rate
// to be mixed with others and with white noise.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hell_signal.h"

namespace band_sounds {

using hell_signal::Noise;

// Pink noise (3 dB an octave down) of standard deviation sigma: white noise through a sum of
// first-order sections, then scaled.
inline std::vector<float> pink(double seconds, int rate, double sigma, std::uint64_t seed) {
    Noise noise(seed);
    std::size_t n = std::size_t(seconds * rate);
    std::vector<double> v(n);
    double b[7] = {};
    for (std::size_t i = 0; i < n; i++) {
        double w = noise.gaussian();
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        v[i] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
    }
    double power = 0;
    for (double x : v)
        power += x * x;
    double scale = n > 0 ? sigma / std::sqrt(power / double(n)) : 0;
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; i++)
        out[i] = float(v[i] * scale);
    return out;
}

// A voice: phrases of one to four seconds between pauses, each of syllables 80 to 350 ms long
// with short gaps; a voiced syllable is the harmonics of a pitch (90 to 250 Hz, gliding) under
// three formants that move from syllable to syllable, a hissed one noise above 1.5 kHz. The
// loudest harmonics reach about amplitude.
inline std::vector<float> voice(double seconds, int rate, double amplitude, std::uint64_t seed) {
    Noise pick(seed);
    std::size_t n = std::size_t(seconds * rate);
    std::vector<float> out(n, 0.0f);
    auto between = [&](double a, double b) { return a + (b - a) * pick.uniform(); };
    std::size_t at = std::size_t(between(0.1, 1.0) * rate);
    double hiss_state = 0, hiss_last = 0;
    while (at < n) {
        double phrase_end = double(at) / rate + between(1.0, 4.0);
        double pitch = between(90, 250);
        while (at < n && double(at) / rate < phrase_end) {
            std::size_t length = std::size_t(between(0.08, 0.35) * rate);
            bool voiced = pick.uniform() < 0.8;
            double formant[3] = {between(300, 900), between(900, 2200), between(2200, 3200)};
            double glide = between(-0.3, 0.3); // the pitch's change over the syllable, as a share
            double phase[40] = {};
            double edge = 0.02 * rate;
            for (std::size_t i = 0; i < length && at + i < n; i++) {
                double t = double(i) / double(length);
                double shape = std::min({1.0, double(i) / edge, double(length - i) / edge});
                double sample = 0;
                if (voiced) {
                    double f0 = pitch * (1 + glide * t);
                    for (int h = 1; h < 40 && h * f0 < rate / 2.0 - 50; h++) {
                        double f = h * f0, gain = 0;
                        for (int k = 0; k < 3; k++) {
                            double d = (f - formant[k]) / 120;
                            gain += 1 / (1 + d * d) / (k + 1);
                        }
                        phase[h] += 2 * M_PI * f / rate;
                        sample += gain * std::sin(phase[h]);
                    }
                } else {
                    double w = pick.uniform() * 2 - 1; // white, then a first difference: high
                    hiss_state = w - hiss_last;
                    hiss_last = w;
                    sample = 1.5 * hiss_state;
                }
                out[at + i] += float(amplitude * shape * sample);
            }
            at += length + std::size_t(between(0.03, 0.25) * rate);
            pitch = std::clamp(pitch * between(0.9, 1.1), 90.0, 250.0);
        }
        at += std::size_t(between(0.3, 1.5) * rate);
    }
    return out;
}

// RTTY-like FSK: mark at mark_hz, space 170 Hz under it, 45.45 Bd, continuous phase; each
// character a start bit (space), five random data bits and 1.5 stop bits (mark), with idle
// mark between bursts of characters.
inline std::vector<float> fsk(double seconds, int rate, double mark_hz, double amplitude,
                              std::uint64_t seed) {
    Noise pick(seed);
    std::size_t n = std::size_t(seconds * rate);
    std::vector<float> out;
    out.reserve(n);
    const double bit = 1 / 45.45;
    double phase = 0, t = 0;
    auto send = [&](bool mark, double length) {
        double until = t + length;
        while (t < until && out.size() < n) {
            double hz = mark ? mark_hz : mark_hz - 170;
            phase += 2 * M_PI * hz / rate;
            out.push_back(float(amplitude * std::sin(phase)));
            t += 1.0 / rate;
        }
    };
    while (out.size() < n) {
        int characters = 1 + int(pick.bits() % 60);
        for (int c = 0; c < characters; c++) {
            send(false, bit);
            for (int b = 0; b < 5; b++)
                send(pick.bits() & 1, bit);
            send(true, 1.5 * bit);
        }
        send(true, 0.2 + 2 * pick.uniform()); // idle
    }
    return out;
}

// PSK31-like: 31.25 Bd; a 0 bit reverses the phase, the amplitude going through zero as a
// cosine over the symbol, a 1 keeps it. Characters are random codes of up to ten bits with
// no two 0s together, each followed by two 0s; idle is reversals.
inline std::vector<float> psk(double seconds, int rate, double hz, double amplitude,
                              std::uint64_t seed) {
    Noise pick(seed);
    std::size_t n = std::size_t(seconds * rate);
    std::vector<float> out;
    out.reserve(n);
    const double symbol = 1 / 31.25;
    double t = 0, sign = 1;
    auto send = [&](bool one) {
        double from = t;
        while (t < from + symbol && out.size() < n) {
            double x = (t - from) / symbol;
            double a = one ? sign : sign * std::cos(M_PI * x);
            out.push_back(float(amplitude * a * std::sin(2 * M_PI * hz * t)));
            t += 1.0 / rate;
        }
        if (!one) sign = -sign;
    };
    while (out.size() < n) {
        if (pick.uniform() < 0.1) {
            for (int i = 0; i < 32; i++)
                send(false);
            continue;
        }
        // A code starts and ends with a 1 and has no two 0s together.
        int bits = 1 + int(pick.bits() % 10);
        bool last_one = true;
        for (int b = 0; b < bits; b++) {
            bool one = b == 0 || b == bits - 1 || !last_one || (pick.bits() & 1) != 0;
            send(one);
            last_one = one;
        }
        send(false);
        send(false);
    }
    return out;
}

// Bursts of white noise of standard deviation sigma, 50 to 500 ms long and 0.2 to 3 s apart,
// each with 5 ms edges.
inline std::vector<float> bursts(double seconds, int rate, double sigma, std::uint64_t seed) {
    Noise pick(seed);
    std::size_t n = std::size_t(seconds * rate);
    std::vector<float> out(n, 0.0f);
    const double edge = 0.005 * rate;
    std::size_t at = std::size_t((0.2 + 2.8 * pick.uniform()) * rate);
    while (at < n) {
        std::size_t length = std::size_t((0.05 + 0.45 * pick.uniform()) * rate);
        for (std::size_t i = 0; i < length && at + i < n; i++) {
            double shape = std::min({1.0, double(i) / edge, double(length - i) / edge});
            out[at + i] = float(sigma * shape * pick.gaussian());
        }
        at += length + std::size_t((0.2 + 2.8 * pick.uniform()) * rate);
    }
    return out;
}

// A steady carrier; wobble_db makes its level swing that much either way over ten seconds.
inline std::vector<float> carrier(double seconds, int rate, double hz, double amplitude,
                                  double wobble_db = 0) {
    std::size_t n = std::size_t(seconds * rate);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; i++) {
        double t = double(i) / rate;
        double level = std::pow(10.0, wobble_db / 20 * std::sin(2 * M_PI * t / 10));
        out[i] = float(amplitude * level * std::sin(2 * M_PI * hz * t));
    }
    return out;
}

// Sounds added together with white Gaussian noise of variance (noise_amplitude^2 / 2) / SNR
// * (rate / 5000), as hell_signal::Band has it (NAN: none), as 16-bit samples.
inline std::vector<std::int16_t> mix(const std::vector<std::vector<float>> &parts, int rate,
                                     double snr_db, double noise_amplitude, std::uint64_t seed,
                                     std::size_t at_least = 0) {
    std::size_t n = at_least;
    for (const auto &p : parts)
        n = std::max(n, p.size());
    std::vector<double> sum(n, 0.0);
    for (const auto &p : parts)
        for (std::size_t i = 0; i < p.size(); i++)
            sum[i] += p[i];
    Noise noise(seed);
    double sigma = std::isnan(snr_db) ? 0
                                      : std::sqrt(noise_amplitude * noise_amplitude / 2 /
                                                  std::pow(10.0, snr_db / 10) * (rate / 5000.0));
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; i++) {
        double v = std::round(sum[i] + (sigma > 0 ? sigma * noise.gaussian() : 0));
        out[i] = std::int16_t(std::clamp(v, -32768.0, 32767.0));
    }
    return out;
}

} // namespace band_sounds
