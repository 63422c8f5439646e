// The channel simulator where a fault would not show in a reading: the fading's power,
// Doppler spread and path delay, the resampler's frequency and level, the filters' gains
// and the pink noise's slope.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "channel_sim.h"

namespace {

using channel_sim::Samples;
using sim_dsp::Complex;

Samples tone(std::size_t n, int rate, double hz, double amplitude = 1000) {
    Samples x(n);
    for (std::size_t i = 0; i < n; i++)
        x[i] = float(amplitude * std::cos(2 * M_PI * hz * double(i) / rate));
    return x;
}

// x's component at hz as a complex envelope, averaged over blocks of `block` samples (which
// cancels the image at 2 hz, and any other tone, whose cycles fill a block exactly).
std::vector<Complex> envelope(const Samples &x, int rate, double hz, std::size_t block) {
    std::vector<Complex> out;
    for (std::size_t from = 0; from + block <= x.size(); from += block) {
        Complex sum;
        for (std::size_t i = from; i < from + block; i++)
            sum += double(x[i]) * std::polar(2.0, -2 * M_PI * hz * double(i) / rate);
        out.push_back(sum / double(block));
    }
    return out;
}

// The RMS width of a complex process's power spectrum in hertz, its rate `rate`: Welch's
// average of Hann-windowed periodograms of 1024 points.
double rms_width_hz(const std::vector<Complex> &g, double rate) {
    constexpr std::size_t n = 1024;
    std::vector<double> power(n, 0.0);
    for (std::size_t from = 0; from + n <= g.size(); from += n / 2) {
        std::vector<Complex> seg(n);
        for (std::size_t i = 0; i < n; i++)
            seg[i] = g[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / n));
        sim_dsp::fft(seg);
        for (std::size_t k = 0; k < n; k++)
            power[k] += std::norm(seg[k]);
    }
    double sum = 0, moment = 0;
    for (std::size_t k = 0; k < n; k++) {
        double f = (k < n / 2 ? double(k) : double(k) - double(n)) * rate / n;
        sum += power[k];
        moment += f * f * power[k];
    }
    return std::sqrt(moment / sum);
}

// Over a long run the fading keeps the tone's mean power, and the tone's complex envelope
// has the Gaussian Doppler spectrum of the asked spread (2 sigma).
TEST(ChannelSim, FadingKeepsPowerAndHasItsSpread) {
    struct Case {
        const char *name;
        channel_sim::Fading fading;
        double seconds;
    };
    const int rate = 1000;
    const double hz = 200;
    for (const Case &c : {Case{"moderate", channel_sim::fading_moderate, 1000},
                          Case{"poor", channel_sim::fading_poor, 500},
                          Case{"flutter", channel_sim::fading_flutter, 100}}) {
        Samples x = tone(std::size_t(c.seconds * rate), rate, hz);
        Samples y = channel_sim::fade(x, rate, c.fading, 11);
        const std::size_t edge = rate; // the Hilbert filter's run-in at both ends
        double ratio = channel_sim::mean_power(y, edge, y.size() - 2 * edge) /
                       channel_sim::mean_power(x, edge, x.size() - 2 * edge);
        EXPECT_NEAR(ratio, 1.0, 0.08) << c.name;
        // Sampled at 20 times the spread: blocks of whole cycles of 2 hz.
        std::size_t block = std::size_t(rate / (20 * c.fading.spread_hz));
        std::vector<Complex> g = envelope(y, rate, hz, block);
        double sigma = rms_width_hz(g, double(rate) / double(block));
        EXPECT_NEAR(2 * sigma, c.fading.spread_hz, 0.1 * c.fading.spread_hz) << c.name;
    }
}

// The second path's delay makes the channel frequency-selective: two tones fade together
// when delay x spacing is a whole number (their paths add alike) and independently at a
// half.
TEST(ChannelSim, FadingDelaySelectsFrequencies) {
    struct Case {
        double spacing_hz, correlation_min, correlation_max;
    };
    const int rate = 5000;
    const double low = 1000; // poor: 2 ms, so 500 Hz apart fade alike, 250 Hz apart apart
    for (Case c : {Case{500, 0.98, 1.0}, Case{250, 0.0, 0.15}}) {
        std::size_t n = std::size_t(200 * rate);
        Samples x = tone(n, rate, low);
        channel_sim::add(x, tone(n, rate, low + c.spacing_hz));
        Samples y = channel_sim::fade(x, rate, channel_sim::fading_poor, 5);
        std::vector<Complex> a = envelope(y, rate, low, 20),
                             b = envelope(y, rate, low + c.spacing_hz, 20);
        Complex cross;
        double pa = 0, pb = 0;
        for (std::size_t i = 0; i < a.size(); i++) {
            cross += a[i] * std::conj(b[i]);
            pa += std::norm(a[i]);
            pb += std::norm(b[i]);
        }
        double rho = std::abs(cross) / std::sqrt(pa * pb);
        EXPECT_GE(rho, c.correlation_min) << c.spacing_hz << " Hz apart";
        EXPECT_LE(rho, c.correlation_max) << c.spacing_hz << " Hz apart";
    }
}

// A tone's frequency, near hz: hz plus the slope of the phase of its complex envelope in
// blocks of 0.1 s.
double frequency(const Samples &x, int rate, double hz) {
    std::vector<Complex> z = envelope(x, rate, hz, std::size_t(rate / 10));
    double turned = 0;
    for (std::size_t k = 1; k < z.size(); k++)
        turned += std::arg(z[k] * std::conj(z[k - 1]));
    return hz + turned / (2 * M_PI * 0.1 * double(z.size() - 1));
}

// Resampling and a clock error keep a tone's level, and its frequency (ppm up for a card
// that runs fast).
TEST(ChannelSim, ResamplingKeepsToneAndLevel) {
    struct Case {
        int from, to;
        double hz, ppm;
    };
    for (Case c :
         {Case{5000, 44100, 1000, 0}, Case{48000, 5000, 2200, 0}, Case{11025, 8000, 950, 0},
          Case{44100, 5000, 400, 0}, Case{5000, 5000, 1000, 300}, Case{11025, 11025, 2000, -100}}) {
        Samples x = tone(std::size_t(4 * c.from), c.from, c.hz);
        Samples y = c.ppm != 0 ? channel_sim::clock_error(x, c.from, c.ppm)
                               : channel_sim::resample(x, c.from, c.to);
        ASSERT_NEAR(double(y.size()), 4.0 * c.to / (1 + c.ppm * 1e-6), 2.0);
        std::size_t edge = std::size_t(c.to / 2);
        double level_db = 10 * std::log10(channel_sim::mean_power(y, edge, y.size() - 2 * edge) /
                                          channel_sim::mean_power(x));
        EXPECT_NEAR(level_db, 0, 0.02) << c.from << " -> " << c.to << " Hz, " << c.hz << " Hz";
        Samples middle(y.begin() + long(edge), y.end() - long(edge));
        EXPECT_NEAR(frequency(middle, c.to, c.hz), c.hz * (1 + c.ppm * 1e-6), c.hz * 2e-6)
            << c.from << " -> " << c.to << " Hz, " << c.ppm << " ppm";
    }
}

// The band-pass and the tilt give the asked gains at chosen frequencies.
TEST(ChannelSim, FiltersGiveTheirGains) {
    auto ssb = [](const Samples &x) { return channel_sim::band_pass(x, 11025, 300, 2700); };
    auto narrow = [](const Samples &x) { return channel_sim::band_pass(x, 5000, 750, 1150); };
    // 20 dB down from the Fast comb's top tone to its bottom one.
    auto edge = [](const Samples &x) { return channel_sim::tilt(x, 5000, 1025, 875, -20); };
    struct Case {
        const char *name;
        std::function<Samples(const Samples &)> filter;
        int rate;
        double hz, low_db, high_db;
    };
    for (const Case &c : std::vector<Case>{
             {"ssb", ssb, 11025, 1000, -0.05, 0.05},
             {"ssb", ssb, 11025, 2500, -0.05, 0.05},
             {"ssb", ssb, 11025, 200, -200, -60},
             {"ssb", ssb, 11025, 2800, -200, -60},
             {"narrow", narrow, 5000, 950, -0.05, 0.05},
             {"narrow", narrow, 5000, 650, -200, -60},
             {"narrow", narrow, 5000, 1250, -200, -60},
             {"tilt", edge, 5000, 875, -20.2, -19.8},
             {"tilt", edge, 5000, 950, -10.2, -9.8},
             {"tilt", edge, 5000, 1025, -0.2, 0.2},
             {"tilt", edge, 5000, 700, -20.2, -19.8},
             {"tilt", edge, 5000, 1300, -0.2, 0.2},
         }) {
        Samples x = tone(std::size_t(3 * c.rate), c.rate, c.hz);
        Samples y = c.filter(x);
        std::size_t margin = std::size_t(c.rate);
        double db = 10 * std::log10(channel_sim::mean_power(y, margin, y.size() - 2 * margin) /
                                    channel_sim::mean_power(x, margin, x.size() - 2 * margin));
        EXPECT_GE(db, c.low_db) << c.name << " at " << c.hz << " Hz";
        EXPECT_LE(db, c.high_db) << c.name << " at " << c.hz << " Hz";
    }
}

// Pink noise has the white noise's density at 1 kHz and 3 dB more an octave down.
TEST(ChannelSim, PinkNoiseSlope) {
    const int rate = 5000;
    const std::size_t n = std::size_t(200 * rate);
    Samples white = channel_sim::white_noise(n, rate, 0, 3);
    Samples pink = channel_sim::pink_noise(n, rate, 0, 4);
    auto in_band = [&](const Samples &x, double hz) {
        return channel_sim::mean_power(channel_sim::band_pass(x, rate, hz - 25, hz + 25));
    };
    EXPECT_NEAR(10 * std::log10(in_band(pink, 1000) / in_band(white, 1000)), 0, 0.3);
    EXPECT_NEAR(10 * std::log10(in_band(pink, 500) / in_band(pink, 1000)), 3, 0.3);
}

} // namespace
