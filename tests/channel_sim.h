// A channel simulator for the reader's tests and benchmarks: what happens to MT-Hell
// between the other station's sound card and ours. Every piece works on float samples at a
// given rate and is deterministic for its seed (hell_signal::Noise, splitmix64):
//  - the ionosphere: two-path Watterson fading, a sudden step of level;
//  - other signals on the band: keyed CW, a steady carrier (wandering or not), static
//    crashes, speech, RTTY-like FSK, PSK-like tones, white and pink noise (MT-Hell itself
//    comes from hell_signal::render);
//  - the receiver: AGC, a band-pass filter, a tilt across the passband;
//  - the sound cards: a clock off by some ppm, another sample rate.
// Levels follow hell_signal.h: a tone of amplitude a has power a^2 / 2, an SNR is one
// tone's power over the white noise's in 2500 Hz, and "N dB over a tone" an interferer's
// power (key down, burst on) over one tone's.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hell_signal.h"
#include "keyed_cw.h"
#include "sim_dsp.h"

namespace channel_sim {

using Samples = std::vector<float>;
using hell_signal::Noise;
using sim_dsp::Complex;

// ---- Levels and mixing.

// The amplitude of a sine db over (or under, for db < 0) a tone of amplitude a.
inline double amplitude_over(double db, double a = 1000) {
    return a * std::pow(10.0, db / 20);
}

// The white noise's standard deviation for an SNR at rate (hell_signal's convention).
inline double noise_sigma(int rate, double snr_db, double tone_amplitude = 1000) {
    hell_signal::Band b;
    b.rate = rate;
    b.snr_db = snr_db;
    b.noise_amplitude = tone_amplitude;
    return hell_signal::noise_sigma(b);
}

// x added into `into` from sample at on; into grows when x reaches past its end.
inline void add(Samples &into, const Samples &x, std::size_t at = 0) {
    if (into.size() < at + x.size()) into.resize(at + x.size(), 0.0f);
    for (std::size_t i = 0; i < x.size(); i++)
        into[at + i] += x[i];
}

// x repeated, gap samples of silence between, cut to n samples.
inline Samples tiled(const Samples &x, std::size_t n, std::size_t gap = 0) {
    Samples out(n, 0.0f);
    if (x.empty()) return out;
    for (std::size_t at = 0; at < n; at += x.size() + gap)
        for (std::size_t i = 0; i < x.size() && at + i < n; i++)
            out[at + i] = x[i];
    return out;
}

// As 16-bit samples, rounded; clipped counts those that had to be clipped.
inline std::vector<std::int16_t> to_samples(const Samples &x, long *clipped = nullptr) {
    std::vector<std::int16_t> out(x.size());
    long clips = 0;
    for (std::size_t i = 0; i < x.size(); i++) {
        double v = std::round(double(x[i]));
        if (v > 32767 || v < -32768) clips++;
        out[i] = std::int16_t(std::clamp(v, -32768.0, 32767.0));
    }
    if (clipped) *clipped = clips;
    return out;
}

inline double mean_power(const Samples &x, std::size_t from = 0, std::size_t n = std::size_t(-1)) {
    n = std::min(n, x.size() > from ? x.size() - from : 0);
    double sum = 0;
    for (std::size_t i = from; i < from + n; i++)
        sum += double(x[i]) * x[i];
    return n ? sum / double(n) : 0;
}

// ---- The ionosphere.

// Watterson's model of an HF channel (ITU-R F.1487, CCIR 520): two paths of equal mean
// power, each a complex Gaussian tap (Rayleigh) whose Doppler spectrum is a Gaussian of
// two-sided spread 2 sigma, the second path delayed.
struct Fading {
    double spread_hz; // 2 sigma
    double delay_ms;  // of the second path
};
constexpr Fading fading_good{0.1, 0.5}, fading_moderate{0.5, 1.0}, fading_poor{1.0, 2.0},
    fading_flutter{10.0, 0.5};

// One path's complex gain, of mean power 1, sampled at 32 times the spread (tap_rate):
// white complex Gaussian noise through a Gaussian filter whose power response is the
// Doppler spectrum exp(-f^2 / (2 sigma^2)). The filter runs in before the first sample, so
// the process is stationary from it on.
struct RayleighPath {
    double tap_rate;
    std::vector<Complex> taps;

    RayleighPath(double seconds, double spread_hz, Noise &noise) : tap_rate(32 * spread_hz) {
        const double sigma = spread_hz / 2;
        // |H(f)| = exp(-f^2 / (4 sigma^2)) is h(t) = exp(-t^2 / (2 tau^2)) with this tau.
        const double tau = 1 / (2 * std::sqrt(2.0) * M_PI * sigma);
        const int half = int(std::ceil(4 * tau * tap_rate));
        std::vector<double> h(std::size_t(2 * half + 1));
        double energy = 0;
        for (int j = -half; j <= half; j++) {
            double t = j / tap_rate;
            h[std::size_t(j + half)] = std::exp(-t * t / (2 * tau * tau));
            energy += h[std::size_t(j + half)] * h[std::size_t(j + half)];
        }
        for (double &v : h)
            v /= std::sqrt(energy);
        const std::size_t m = std::size_t(std::ceil(seconds * tap_rate)) + 2;
        std::vector<Complex> white(m + h.size());
        for (Complex &w : white) {
            double re = noise.gaussian(), im = noise.gaussian();
            w = Complex(re, im) / std::sqrt(2.0);
        }
        taps.resize(m);
        for (std::size_t k = 0; k < m; k++)
            for (std::size_t j = 0; j < h.size(); j++)
                taps[k] += h[j] * white[k + j];
    }

    // The gain at t seconds, interpolated linearly between taps (at 32 times the spread the
    // images this leaves are some 50 dB down).
    Complex at(double seconds) const {
        double t = seconds * tap_rate;
        std::size_t k = std::min(std::size_t(t), taps.size() - 2);
        double f = t - double(k);
        return taps[k] * (1 - f) + taps[k + 1] * f;
    }
};

// x through the two paths: the analytic signal (by a long FIR Hilbert filter, 0.2 s of
// taps) and the same delayed, each multiplied by its path's gain, and the real part of the
// sum; the mean power is x's.
inline Samples fade(const Samples &x, int rate, Fading f, std::uint64_t seed) {
    const std::size_t taps = std::size_t(0.2 * rate) | 1, delay = (taps - 1) / 2;
    const std::vector<Complex> direct = sim_dsp::analytic_fir(taps),
                               later = sim_dsp::analytic_fir(taps, f.delay_ms * 1e-3 * rate);
    Noise noise(seed);
    const double seconds = double(x.size()) / rate;
    const RayleighPath first(seconds, f.spread_hz, noise), second(seconds, f.spread_hz, noise);
    Samples out(x.size());
    for (std::size_t from = 0; from < x.size(); from += sim_dsp::stretch) {
        std::vector<Complex> a = sim_dsp::convolve(x, direct, delay, from, sim_dsp::stretch),
                             b = sim_dsp::convolve(x, later, delay, from, sim_dsp::stretch);
        for (std::size_t i = 0; i < a.size(); i++) {
            double t = double(from + i) / rate;
            out[from + i] =
                float((first.at(t) * a[i] + second.at(t) * b[i]).real() / std::sqrt(2.0));
        }
    }
    return out;
}

// A sudden fade: the level db lower (or higher) from at_seconds on for seconds.
inline Samples step(Samples x, int rate, double at_seconds, double seconds, double db) {
    const double gain = std::pow(10.0, db / 20);
    std::size_t from = std::size_t(std::max(0.0, at_seconds * rate));
    std::size_t to = std::min(x.size(), std::size_t(std::max(0.0, (at_seconds + seconds) * rate)));
    for (std::size_t i = from; i < to; i++)
        x[i] = float(x[i] * gain);
    return x;
}

// ---- Other signals on the band.

// Keyed CW, its text repeated (a word gap between) to fill n samples.
inline Samples keyed(const keyed_cw::Cw &c, int rate, std::size_t n) {
    const double dot = 1.2 / c.wpm;
    return tiled(keyed_cw::render(c, rate), n,
                 std::size_t((c.word_gap_dots - 1) * dot * rate)); // its last gap is a dot
}

// A steady carrier of hz and amplitude, wandering by up to wander_hz each way over a
// period of wander_seconds (a drifting VFO's slow swing).
inline Samples carrier(std::size_t n, int rate, double hz, double amplitude, double wander_hz = 0,
                       double wander_seconds = 60) {
    Samples out(n);
    double phase = 0;
    for (std::size_t i = 0; i < n; i++) {
        double t = double(i) / rate;
        double now = hz + wander_hz * std::sin(2 * M_PI * t / wander_seconds);
        out[i] = float(amplitude * std::sin(phase));
        phase = std::fmod(phase + 2 * M_PI * now / rate, 2 * M_PI);
    }
    return out;
}

// Static crashes: bursts of noise burst_ms long (with 0.5 ms edges), per_second of them on
// average, at random (Poisson) or regular with each moved by up to jitter of the interval;
// level_db is a burst's power in 2500 Hz over one tone's.
struct Crashes {
    double burst_ms = 5;
    double per_second = 2;
    bool poisson = true;
    double jitter = 0.3;
    double level_db = 20;
    double tone_amplitude = 1000;
    std::uint64_t seed = 1;
};

inline Samples crashes(std::size_t n, int rate, const Crashes &c) {
    Samples out(n, 0.0f);
    Noise noise(c.seed);
    const double sigma = noise_sigma(rate, -c.level_db, c.tone_amplitude);
    const std::size_t length = std::size_t(c.burst_ms * 1e-3 * rate);
    const double edge = std::max(1.0, 0.5e-3 * rate);
    const double interval = 1 / c.per_second;
    for (double at = 0;;) {
        double start = c.poisson
                           ? (at += -std::log(1 - noise.uniform()) * interval)
                           : (at += interval) + c.jitter * interval * (noise.uniform() - 0.5) * 2;
        std::size_t first = std::size_t(std::max(0.0, start * rate));
        if (first >= n) break;
        for (std::size_t i = 0; i < length && first + i < n; i++) {
            double near = std::min(double(i), double(length - 1 - i));
            double shape = near < edge ? 0.5 * (1 - std::cos(M_PI * (near + 0.5) / edge)) : 1;
            out[first + i] += float(sigma * shape * noise.gaussian());
        }
    }
    return out;
}

// White Gaussian noise at an SNR, as hell_signal::render(Band) adds it for the same seed.
inline Samples white_noise(std::size_t n, int rate, double snr_db, std::uint64_t seed,
                           double tone_amplitude = 1000) {
    Samples out(n);
    Noise noise(seed);
    const double sigma = noise_sigma(rate, snr_db, tone_amplitude);
    for (float &v : out)
        v = float(sigma * noise.gaussian());
    return out;
}

// Pink noise (3 dB less power an octave up, flat below 50 Hz) whose density at 1 kHz is
// the white noise's at that SNR.
inline Samples pink_noise(std::size_t n, int rate, double snr_db, std::uint64_t seed,
                          double tone_amplitude = 1000) {
    const auto shape =
        sim_dsp::response_fir([](double hz) { return std::sqrt(1000 / std::max(hz, 50.0)); }, rate,
                              std::size_t(0.2 * rate) | 1);
    return sim_dsp::filter_real(white_noise(n, rate, snr_db, seed, tone_amplitude), shape);
}

// Speech as far as a reader cares: noise shaped by three formants that change with each
// syllable, a syllabic envelope, talk spurts and pauses. level_db is the power while
// talking over one tone's.
struct Speech {
    double level_db = 10;
    double tone_amplitude = 1000;
    double syllables_per_second = 4;
    double talk_seconds = 3;  // a spurt's mean length
    double pause_seconds = 1; // a pause's mean length
    std::uint64_t seed = 1;
};

inline Samples speech(std::size_t n, int rate, const Speech &s) {
    struct Vowel {
        double f1, f2, f3;
    };
    static const Vowel vowels[] = {{730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240},
                                   {530, 1840, 2480}, {570, 840, 2410},  {660, 1720, 2410}};
    static const double widths[] = {80, 120, 200}, weights[] = {1, 0.5, 0.25};
    Noise noise(s.seed);
    Samples out(n, 0.0f);
    std::vector<bool> talking(n, false);
    double y1[3] = {}, y2[3] = {};
    std::size_t i = 0;
    auto vary = [&](double mean) { return mean * (0.5 + noise.uniform()); };
    while (i < n) {
        std::size_t spurt_end = std::min(n, i + std::size_t(vary(s.talk_seconds) * rate));
        while (i < spurt_end) {
            const Vowel &v = vowels[noise.bits() % std::size(vowels)];
            const double f[3] = {v.f1, v.f2, v.f3};
            double c1[3], c2[3];
            for (int k = 0; k < 3; k++) {
                double hz = std::min(f[k], 0.45 * rate);
                double r = std::exp(-M_PI * widths[k] / rate);
                c1[k] = 2 * r * std::cos(2 * M_PI * hz / rate);
                c2[k] = -r * r;
            }
            std::size_t length = std::size_t(vary(1 / s.syllables_per_second) * rate);
            double loud = 0.5 + 0.5 * noise.uniform();
            for (std::size_t j = 0; j < length && i < n; j++, i++) {
                double e = noise.gaussian(), sum = 0;
                for (int k = 0; k < 3; k++) {
                    double y = (1 - c1[k] - c2[k]) * e + c1[k] * y1[k] + c2[k] * y2[k];
                    y2[k] = y1[k];
                    y1[k] = y;
                    sum += weights[k] * y;
                }
                double hump = std::sin(M_PI * (double(j) + 0.5) / double(length));
                out[i] = float(loud * hump * hump * sum);
                talking[i] = true;
            }
        }
        i += std::size_t(vary(s.pause_seconds) * rate);
    }
    double sum = 0;
    std::size_t on = 0;
    for (std::size_t k = 0; k < n; k++)
        if (talking[k]) sum += double(out[k]) * out[k], on++;
    if (sum > 0) {
        double want = s.tone_amplitude * s.tone_amplitude / 2 * std::pow(10.0, s.level_db / 10);
        double gain = std::sqrt(want / (sum / double(on)));
        for (float &v : out)
            v = float(v * gain);
    }
    return out;
}

// RTTY-like FSK: random bits at baud, mark and space shift_hz apart around centre_hz,
// the phase continuous.
struct Rtty {
    double centre_hz = 1000;
    double shift_hz = 170;
    double baud = 45.45;
    double amplitude = 1000;
    std::uint64_t seed = 1;
};

inline Samples rtty(std::size_t n, int rate, const Rtty &r) {
    Samples out(n);
    Noise noise(r.seed);
    double phase = 0, hz = r.centre_hz;
    const double per_bit = rate / r.baud;
    double next_bit = 0;
    for (std::size_t i = 0; i < n; i++) {
        if (double(i) >= next_bit) {
            hz = r.centre_hz + (noise.bits() & 1 ? 0.5 : -0.5) * r.shift_hz;
            next_bit += per_bit;
        }
        out[i] = float(r.amplitude * std::sin(phase));
        phase = std::fmod(phase + 2 * M_PI * hz / rate, 2 * M_PI);
    }
    return out;
}

// PSK-like tones as BPSK31 makes them: random bits at baud, a 0 a phase reversal through a
// cosine-shaped dip of the amplitude over the symbol, a 1 the carrier unchanged.
struct Psk {
    double hz = 1000;
    double baud = 31.25;
    double amplitude = 1000;
    std::uint64_t seed = 1;
};

inline Samples psk(std::size_t n, int rate, const Psk &p) {
    Samples out(n);
    Noise noise(p.seed);
    const double per_symbol = rate / p.baud;
    double sign = 1;
    bool reverse = false;
    std::size_t symbol = std::size_t(-1);
    for (std::size_t i = 0; i < n; i++) {
        std::size_t now = std::size_t(double(i) / per_symbol);
        if (now != symbol) {
            if (reverse) sign = -sign;
            symbol = now;
            reverse = !(noise.bits() & 1);
        }
        double in = (double(i) - double(now) * per_symbol) / per_symbol; // 0 ... 1
        double envelope = reverse ? sign * std::cos(M_PI * in) : sign;
        out[i] = float(p.amplitude * envelope * std::sin(2 * M_PI * p.hz * double(i) / rate));
    }
    return out;
}

// ---- The receiver.

// A receiver's AGC on everything it hears: a peak detector that follows a rise within
// attack_ms and a fall within release_ms, the gain bringing that peak to target, at most
// max_gain_db.
struct Agc {
    double attack_ms = 2;
    double release_ms = 300;
    double target = 8000;
    double max_gain_db = 40;
};

inline Samples agc(Samples x, int rate, const Agc &a) {
    const double attack = 1 - std::exp(-1 / (a.attack_ms * 1e-3 * rate));
    const double release = 1 - std::exp(-1 / (a.release_ms * 1e-3 * rate));
    const double most = std::pow(10.0, a.max_gain_db / 20);
    double peak = a.target / most;
    for (float &v : x) {
        double level = std::abs(double(v));
        peak += (level - peak) * (level > peak ? attack : release);
        v = float(v * std::min(most, a.target / std::max(peak, 1e-9)));
    }
    return x;
}

// A band-pass filter from low_hz to high_hz (-6 dB there), its skirts transition_hz wide
// down to -80 dB (a linear-phase FIR; its delay is taken out).
inline Samples band_pass(const Samples &x, int rate, double low_hz, double high_hz,
                         double transition_hz = 50) {
    return sim_dsp::filter_real(
        x, sim_dsp::band_pass_fir(low_hz, high_hz, rate, sim_dsp::taps_for(rate, transition_hz)));
}

// The gain of a tilt at hz: 0 dB at from_hz and beyond it, db at to_hz and beyond it,
// linear in dB between.
inline double tilt_db(double hz, double from_hz, double to_hz, double db) {
    return db * std::clamp((hz - from_hz) / (to_hz - from_hz), 0.0, 1.0);
}

// A tilt across a span, as a filter's edge through the passband makes it (a shelf).
inline Samples tilt(const Samples &x, int rate, double from_hz, double to_hz, double db) {
    const double span = std::abs(to_hz - from_hz);
    return sim_dsp::filter_real(
        x, sim_dsp::response_fir(
               [&](double hz) { return std::pow(10.0, tilt_db(hz, from_hz, to_hz, db) / 20); },
               rate, sim_dsp::taps_for(rate, std::max(5.0, span / 8))));
}

// ---- The sound cards.

// x at from_rate brought to to_rate by a Kaiser-windowed sinc (zero_crossings each side),
// its cut-off at 97 % of the lower rate's half.
inline Samples resample(const Samples &x, double from_rate, double to_rate,
                        int zero_crossings = 64) {
    const double ratio = from_rate / to_rate; // input samples per output sample
    const double fc = 0.97 * 0.5 * std::min(1.0, to_rate / from_rate); // cycles per input sample
    const double width = zero_crossings / (2 * fc);                    // input samples each side
    constexpr int per_crossing = 512;
    std::vector<double> table(std::size_t(zero_crossings * per_crossing + 2));
    for (std::size_t k = 0; k < table.size(); k++) {
        double v = double(k) / per_crossing; // in zero crossings
        table[k] = 2 * fc * sim_dsp::sinc(v) * sim_dsp::kaiser(v / zero_crossings);
    }
    auto kernel = [&](double u) { // u in input samples
        double v = std::abs(u) * 2 * fc * per_crossing;
        std::size_t k = std::size_t(v);
        if (k + 1 >= table.size()) return 0.0;
        double f = v - double(k);
        return table[k] * (1 - f) + table[k + 1] * f;
    };
    Samples out(std::size_t(double(x.size()) / ratio));
    for (std::size_t m = 0; m < out.size(); m++) {
        double t = double(m) * ratio;
        long lo = std::max(0L, long(std::ceil(t - width)));
        long hi = std::min(long(x.size()) - 1, long(std::floor(t + width)));
        double sum = 0;
        for (long i = lo; i <= hi; i++)
            sum += x[std::size_t(i)] * kernel(t - double(i));
        out[m] = float(sum);
    }
    return out;
}

// x as a sound card whose clock runs ppm fast plays it at its nominal rate: every
// frequency ppm higher, every time ppm shorter.
inline Samples clock_error(const Samples &x, int rate, double ppm) {
    return resample(x, rate * (1 + ppm * 1e-6), rate);
}

} // namespace channel_sim
