// MT-Hell audio made as the program's transmitter lays it out, for the reader's tests and
// benchmark: each glyph a run of columns from the font, each set bit its row's tone for one
// column, raised-cosine ramps where a row's run starts and ends, every row's phase counted
// from the glyph's start, one blank column after each glyph and five column-times of silence
// for a space. On top: a centre frequency of one's choosing, a linear drift, a lead-in,
// several signals in one band, white Gaussian noise at a given SNR, a deterministic "mixed
// text" and the character error rate of a reading.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "reader/line.h"
#include "transmit/mthell.h"

namespace hell_signal {

using reader::Speed;

// Seconds per column and hertz between rows, as the transmitter holds them (in float).
inline float column_seconds(Speed speed) {
    return speed == Speed::slow ? 1.0f : 0.1f;
}
inline double row_step_hz(Speed speed) {
    return speed == Speed::slow ? 5.0 : 25.0;
}

// Samples per column at rate: whole samples, cut as the transmitter cuts them (1102 for
// Fast at 11025 Hz, 500 at 5000 Hz).
inline long column_samples(Speed speed, int rate) {
    return long(float(rate) * column_seconds(speed));
}

// Samples of a space: five column-times, cut once (5512 for Fast at 11025 Hz).
inline long space_samples(Speed speed, int rate) {
    return long(column_seconds(speed) * 5.0f * float(rate));
}

// The glyph of c (upper-cased), or nullptr when the font has none.
inline const letel *glyph(char c) {
    c = char(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < nlets; i++)
        if (vocab[i] == c) return &lets[i];
    return nullptr;
}

// One transmission.
struct Signal {
    std::string text;
    Speed speed = Speed::fast;
    double centre_hz = 950;      // the fourth tone, nominal, at the signal's start
    double drift_hz_per_min = 0; // every tone moves by this much a minute, linearly
    double lead_seconds = 0;     // silence before the first column
    double amplitude = 1000;     // each tone's peak, in samples
};

// A deterministic source of noise: splitmix64 for uniform bits, Box-Muller for Gaussians,
// so that a seed gives the same band with any standard library.
class Noise {
  public:
    explicit Noise(std::uint64_t seed) : state_(seed) {}
    std::uint64_t bits() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return double(bits() >> 11) * 0x1.0p-53; } // [0, 1)
    double gaussian() {
        if (spare_ready_) {
            spare_ready_ = false;
            return spare_;
        }
        double u = 1.0 - uniform(), v = uniform();
        double r = std::sqrt(-2.0 * std::log(u));
        spare_ = r * std::sin(2 * M_PI * v);
        spare_ready_ = true;
        return r * std::cos(2 * M_PI * v);
    }

  private:
    std::uint64_t state_;
    double spare_ = 0;
    bool spare_ready_ = false;
};

// The samples of one signal at rate, lead-in included, unclipped. The ramp lasts the
// transmitter's 100 samples at 11025 Hz (9 ms) and as long at any other rate. The tones keep
// the transmitter's time step of one column over its whole samples, so that at 11025 Hz
// with 1102-sample Fast columns they come out 0.045 % high, as the transmitter's do.
inline std::vector<float> render(const Signal &s, int rate) {
    const long spc = column_samples(s.speed, rate);
    const int ramp = std::max(1, int(std::lround(nrcos * rate / 11025.0)));
    std::vector<double> edge(std::size_t(ramp) + 1);
    for (int i = 0; i < ramp; i++)
        edge[std::size_t(i)] = 0.5 * (1 - std::cos((i + 1) * M_PI / ramp));
    const double step_s = double(column_seconds(s.speed)) / double(spc); // the phase's time step
    const double df = row_step_hz(s.speed);
    std::vector<float> out(std::size_t(std::max(0.0, s.lead_seconds) * rate), 0.0f);
    const std::size_t start = out.size();
    for (char c : s.text) {
        if (c == ' ') {
            out.insert(out.end(), std::size_t(space_samples(s.speed, rate)), 0.0f);
            continue;
        }
        const letel *g = glyph(c);
        if (!g) continue;
        double phase[7] = {};
        const int nel = g->nel;
        for (int k = 1; k <= nel; k++) {
            const unsigned now = g->el[k - 1];
            const unsigned before = k > 1 ? g->el[k - 2] : 0, after = k < nel ? g->el[k] : 0;
            for (long li = 1; li <= spc; li++) {
                double minutes = double(out.size() - start) / rate / 60;
                double part = 0;
                for (int j = 1; j <= 7; j++) {
                    double hz = s.centre_hz + (j - 4) * df + s.drift_hz_per_min * minutes;
                    phase[j - 1] += 2 * M_PI * hz * step_s;
                    unsigned bit = 1u << (j - 1);
                    if (!(now & bit)) continue;
                    // Rises at the glyph's start and where the row's run begins, falls at
                    // the glyph's end and where the run ends.
                    double fact = 1;
                    if (k == 1 && li < ramp)
                        fact = edge[std::size_t(li - 1)];
                    else if (k == nel && spc - li < ramp)
                        fact = edge[std::size_t(spc - li)];
                    else if (k > 1 && li < ramp && !(before & bit))
                        fact = edge[std::size_t(li - 1)];
                    else if (k < nel && spc - li < ramp && !(after & bit))
                        fact = edge[std::size_t(spc - li)];
                    part += fact * std::sin(phase[j - 1]);
                }
                out.push_back(float(part * s.amplitude));
            }
        }
        out.insert(out.end(), std::size_t(spc), 0.0f); // the blank column after the glyph
    }
    return out;
}

// The sample where a signal's first column begins at rate.
inline std::int64_t first_column(const Signal &s, int rate) {
    return std::int64_t(std::max(0.0, s.lead_seconds) * rate);
}

// A band: signals added together, white Gaussian noise, and a tail of silence (or noise).
struct Band {
    int rate = 5000;
    std::vector<Signal> signals;
    // Each tone's power over the noise's in 2500 Hz: with tone amplitude a, the noise's
    // variance over the whole band up to rate / 2 is (a^2 / 2) / SNR * (rate / 5000).
    // NAN: no noise.
    double snr_db = NAN;
    double noise_amplitude = 1000; // the tone amplitude a the SNR refers to
    double min_seconds = 0;        // the band lasts at least this long
    double tail_seconds = 1;       // after the last signal ends
    std::uint64_t seed = 1;
};

// The noise's standard deviation in samples for a band's SNR (0 without noise).
inline double noise_sigma(const Band &b) {
    if (std::isnan(b.snr_db)) return 0;
    double a = b.noise_amplitude;
    return std::sqrt(a * a / 2 / std::pow(10.0, b.snr_db / 10) * (b.rate / 5000.0));
}

// The band as 16-bit samples; clipped counts the samples that had to be clipped (none at
// the default amplitude down to -15 dB).
inline std::vector<std::int16_t> render(const Band &b, long *clipped = nullptr) {
    std::vector<float> sum;
    for (const Signal &s : b.signals) {
        std::vector<float> one = render(s, b.rate);
        if (one.size() > sum.size()) sum.resize(one.size(), 0.0f);
        for (std::size_t i = 0; i < one.size(); i++)
            sum[i] += one[i];
    }
    std::size_t n = std::max(sum.size() + std::size_t(b.tail_seconds * b.rate),
                             std::size_t(b.min_seconds * b.rate));
    sum.resize(n, 0.0f);
    Noise noise(b.seed);
    const double sigma = noise_sigma(b);
    std::vector<std::int16_t> out(n);
    long clips = 0;
    for (std::size_t i = 0; i < n; i++) {
        double v = std::round(double(sum[i]) + (sigma > 0 ? sigma * noise.gaussian() : 0));
        if (v > 32767 || v < -32768) clips++;
        out[i] = std::int16_t(std::clamp(v, -32768.0, 32767.0));
    }
    if (clipped) *clipped = clips;
    return out;
}

// N characters of mixed text, the same for the same seed: words of one to seven characters
// drawn from the letters (most often), the digits and the font's punctuation, separated by
// single spaces, neither starting nor ending with a space.
inline std::string mixed_text(std::size_t n, std::uint64_t seed = 7) {
    static const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ", digits = "0123456789",
                             marks = ".,/?+-=~";
    Noise pick(seed);
    auto any = [&](const std::string &from) {
        return from[std::size_t(pick.bits() % from.size())];
    };
    std::string out;
    while (out.size() < n) {
        if (!out.empty()) {
            if (out.size() + 2 > n) { // no room for a space and a character: end the word
                out += any(letters);
                continue;
            }
            out += ' ';
        }
        std::size_t word = 1 + std::size_t(pick.bits() % 7);
        for (std::size_t i = 0; i < word && out.size() < n; i++) {
            unsigned kind = unsigned(pick.bits() % 10);
            out += kind < 7 ? any(letters) : kind < 9 ? any(digits) : any(marks);
        }
    }
    return out;
}

// The edit distance between two strings: insertions, deletions and substitutions.
inline std::size_t levenshtein(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); j++)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); i++) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); j++) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The texts of a reading joined by single spaces, as they compare with the sent text.
inline std::string joined(const std::vector<std::string> &texts) {
    std::string out;
    for (const std::string &t : texts) {
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

// Character error rate: edits from the sent text to the read texts joined by single
// spaces, over the sent length.
inline double char_error_rate(const std::string &sent, const std::vector<std::string> &read) {
    if (sent.empty()) return read.empty() ? 0.0 : 1.0;
    return double(levenshtein(sent, joined(read))) / double(sent.size());
}

// One line of a transcript file: "TIME SPEED CENTRE TEXT".
struct TranscriptLine {
    std::string time, speed;
    double centre_hz = 0;
    std::string text;
};

// The lines of a transcript; a line that does not have the four fields is kept with its
// whole content as text and an empty time, so that a test sees it.
inline std::vector<TranscriptLine> parse_transcript(const std::string &content) {
    std::vector<TranscriptLine> out;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        TranscriptLine t;
        std::istringstream fields(line);
        std::string centre;
        if (fields >> t.time >> t.speed >> centre) {
            char *end = nullptr;
            t.centre_hz = std::strtod(centre.c_str(), &end);
            std::getline(fields >> std::ws, t.text);
            if (end && *end == '\0') {
                out.push_back(t);
                continue;
            }
        }
        out.push_back({"", "", 0, line});
    }
    return out;
}

// A transcript's lines, one an indented row each, for a failing test's message.
inline std::string describe(const std::vector<TranscriptLine> &lines) {
    std::string out;
    for (const TranscriptLine &l : lines)
        out += "\n  " + l.time + " " + l.speed + " " + std::to_string(l.centre_hz) + " [" + l.text +
               "]";
    return out;
}

} // namespace hell_signal
