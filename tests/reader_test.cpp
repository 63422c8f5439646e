// The MT-Hell reader through its library interface: generated signals in, lines out. Each
// case says what was sent and checks what came back: the text (by character error rate),
// the speed, the centre frequency and where the line starts in the input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hell_signal.h"
#include "reader/reader.h"

using hell_signal::Band;
using hell_signal::Signal;
using reader::Line;
using reader::Reader;
using reader::Speed;

namespace {

// Reads a whole band, fed in pieces of `chunk` samples (0: all at once).
std::vector<Line> read_band(const std::vector<std::int16_t> &s, int rate, std::size_t chunk = 0) {
    Reader reader(rate);
    if (chunk == 0) chunk = s.size();
    std::vector<Line> lines;
    for (std::size_t at = 0; at < s.size(); at += chunk) {
        reader.feed(s.data() + at, std::min(chunk, s.size() - at));
        for (Line &l : reader.take_lines())
            lines.push_back(std::move(l));
    }
    reader.finish();
    for (Line &l : reader.take_lines())
        lines.push_back(std::move(l));
    return lines;
}

std::vector<std::string> texts(const std::vector<Line> &lines) {
    std::vector<std::string> out;
    for (const Line &l : lines)
        out.push_back(l.text);
    return out;
}

// The lines whose centre lies within half a comb (3.5 row steps) of hz at the line's start.
std::vector<Line> near(const std::vector<Line> &lines, const Signal &s, int rate) {
    std::vector<Line> out;
    double half = 3.5 * hell_signal::row_step_hz(s.speed);
    for (const Line &l : lines) {
        double minutes = double(l.first_sample - hell_signal::first_column(s, rate)) / rate / 60;
        if (std::abs(l.centre_hz - (s.centre_hz + s.drift_hz_per_min * minutes)) < half)
            out.push_back(l);
    }
    return out;
}

std::string describe(const std::vector<Line> &lines) {
    std::string out;
    for (const Line &l : lines)
        out += "\n  @" + std::to_string(l.first_sample) + " " + reader::speed_name(l.speed) +
               " " + std::to_string(l.centre_hz) + " [" + l.text + "]";
    return out;
}

// Every line of the signal's stream is at its speed, its centre lies within a quarter of a
// row step of the sent one (drift followed), and the text is read to within 1 %.
void expect_read(const std::vector<Line> &all, const Signal &s, int rate) {
    std::vector<Line> lines = near(all, s, rate);
    ASSERT_FALSE(lines.empty()) << "nothing read near " << s.centre_hz << " Hz" << describe(all);
    double quarter = hell_signal::row_step_hz(s.speed) / 4;
    // At 11025 Hz the transmitter's 1102-sample Fast columns make its tones 0.045 % high.
    double scale = double(hell_signal::column_seconds(s.speed)) * rate /
                   double(hell_signal::column_samples(s.speed, rate));
    for (const Line &l : lines) {
        EXPECT_EQ(l.speed, s.speed) << describe(lines);
        double minutes = double(l.first_sample - hell_signal::first_column(s, rate)) / rate / 60;
        EXPECT_NEAR(l.centre_hz, (s.centre_hz + s.drift_hz_per_min * minutes) * scale, quarter)
            << describe(lines);
    }
    double cer = hell_signal::char_error_rate(s.text, texts(lines));
    EXPECT_LE(cer, 0.01) << "sent [" << s.text << "]" << describe(lines);
}

struct Case {
    const char *name;
    int rate;
    Signal signal;
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

// A mixed text long enough that 1 % is one character, a short one for the slow speed.
const std::string fast_text = hell_signal::mixed_text(100, 11);
const std::string slow_text = "CQ DE G4ABC K";

class ReaderSignal : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderSignal, ReadsTheText) {
    const Case &c = GetParam();
    Band band;
    band.rate = c.rate;
    band.signals = {c.signal};
    band.snr_db = 10;
    std::vector<Line> lines = read_band(hell_signal::render(band), c.rate);
    expect_read(lines, c.signal, c.rate);
}

INSTANTIATE_TEST_SUITE_P(
    AtPlus10dB, ReaderSignal,
    ::testing::Values(Case{"FastOnFrequency", 5000, {fast_text, Speed::fast, 950, 0, 1.5}},
                      Case{"Fast60HzOffDrifting", 5000, {fast_text, Speed::fast, 1010, 3, 1.5}},
                      Case{"FastDriftingDown", 5000, {fast_text, Speed::fast, 1400, -3, 0.7}},
                      Case{"FastLowInTheBand", 5000, {fast_text, Speed::fast, 400, 0, 2}},
                      Case{"SlowOnFrequency", 5000, {slow_text, Speed::slow, 870, 0, 3}},
                      Case{"Slow60HzOffDrifting", 5000, {slow_text, Speed::slow, 930, 3, 3}},
                      // The transmitter's own layout: 1102-sample columns at 11025 Hz.
                      Case{"FastAt11025", 11025, {fast_text, Speed::fast, 950, 0, 1.5}},
                      Case{"SlowAt11025", 11025, {slow_text, Speed::slow, 870, 0, 3}}),
    [](const auto &info) { return std::string(info.param.name); });

// A Fast and a Slow signal in the band at once: a stream each, at its own speed.
TEST(ReaderBand, FastAndSlowAtOnce) {
    Signal fast{fast_text, Speed::fast, 1300, 0, 1};
    Signal slow{slow_text, Speed::slow, 870, 0, 4};
    Band band;
    band.signals = {fast, slow};
    band.snr_db = 10;
    std::vector<Line> lines = read_band(hell_signal::render(band), band.rate);
    expect_read(lines, fast, band.rate);
    expect_read(lines, slow, band.rate);
}

// Two Fast signals with 150 Hz of clear band between their combs (centres 300 Hz apart):
// two streams, each with its own centre and its own text.
TEST(ReaderBand, TwoFastSignalsApart) {
    Signal low{hell_signal::mixed_text(60, 21), Speed::fast, 800, 0, 1};
    Signal high{hell_signal::mixed_text(60, 22), Speed::fast, 1100, 0, 1.6};
    Band band;
    band.signals = {low, high};
    band.snr_db = 10;
    std::vector<Line> lines = read_band(hell_signal::render(band), band.rate);
    expect_read(lines, low, band.rate);
    expect_read(lines, high, band.rate);
    EXPECT_EQ(near(lines, low, band.rate).size() + near(lines, high, band.rate).size(),
              lines.size())
        << "lines belonging to neither signal" << describe(lines);
}

// Noise alone, at the levels of the SNRs the reader is held to, reads as nothing.
TEST(ReaderBand, NoiseAloneReadsNothing) {
    for (double snr_db : {10.0, -10.0, -15.0}) {
        Band band;
        band.snr_db = snr_db;
        band.min_seconds = 120;
        band.seed = 5;
        std::vector<Line> lines = read_band(hell_signal::render(band), band.rate);
        EXPECT_TRUE(lines.empty()) << "noise for " << snr_db << " dB:" << describe(lines);
    }
}

// A line's first_sample is where its first column begins in the input, to within a column.
TEST(ReaderBand, FirstSampleIsTheSignalsStart) {
    struct Where {
        int rate;
        Speed speed;
        double lead_seconds;
    };
    for (Where w : {Where{5000, Speed::fast, 2.37}, Where{11025, Speed::fast, 4.05},
                    Where{5000, Speed::slow, 6.6}}) {
        Signal s{w.speed == Speed::fast ? "RYRY DE G4ABC" : "RY DE", w.speed, 950, 0,
                 w.lead_seconds};
        if (w.speed == Speed::slow) s.centre_hz = 870;
        Band band;
        band.rate = w.rate;
        band.signals = {s};
        band.snr_db = 10;
        std::vector<Line> lines = read_band(hell_signal::render(band), w.rate);
        ASSERT_FALSE(lines.empty()) << w.rate << " Hz, lead " << w.lead_seconds << " s";
        EXPECT_NEAR(double(lines[0].first_sample), double(hell_signal::first_column(s, w.rate)),
                    double(hell_signal::column_samples(w.speed, w.rate)))
            << w.rate << " Hz, lead " << w.lead_seconds << " s" << describe(lines);
    }
}

// The lines do not depend on how the input is cut into pieces.
TEST(ReaderBand, SameLinesWhateverThePieces) {
    Signal s{hell_signal::mixed_text(40, 3), Speed::fast, 1010, 3, 1.2};
    Band band;
    band.signals = {s};
    band.snr_db = 0;
    std::vector<std::int16_t> samples = hell_signal::render(band);
    std::vector<Line> whole = read_band(samples, band.rate);
    for (std::size_t chunk :
         {std::size_t(1), std::size_t(37), std::size_t(256), std::size_t(5000)}) {
        std::vector<Line> pieces = read_band(samples, band.rate, chunk);
        ASSERT_EQ(pieces.size(), whole.size()) << "pieces of " << chunk << describe(pieces);
        for (std::size_t i = 0; i < whole.size(); i++) {
            EXPECT_EQ(pieces[i].text, whole[i].text) << "pieces of " << chunk;
            EXPECT_EQ(pieces[i].first_sample, whole[i].first_sample) << "pieces of " << chunk;
            EXPECT_EQ(pieces[i].centre_hz, whole[i].centre_hz) << "pieces of " << chunk;
        }
    }
}

} // namespace
