// The MT-Hell reader through its library interface: generated signals in, lines out. Each
// case says what was sent and checks what came back: the text (by character error rate),
// the speed, the centre frequency and where the line starts in the input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "channel_sim.h"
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
        out += "\n  @" + std::to_string(l.first_sample) + " " + reader::speed_name(l.speed) + " " +
               std::to_string(l.centre_hz) + " [" + l.text + "]";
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
            // The tones' sums round differently in other pieces, by far less than a tenth.
            EXPECT_NEAR(pieces[i].snr_db, whole[i].snr_db, 1e-3) << "pieces of " << chunk;
        }
    }
}

// A line's SNR is the band's (a tone's power over the white noise's in 2500 Hz, as
// hell_signal makes it), at either speed and over the levels signals are read at, to within
// a dB and a half; and it grows with the SNR.
TEST(ReaderSnr, IsTheBandsSnr) {
    for (Speed speed : {Speed::fast, Speed::slow}) {
        Signal s{speed == Speed::fast ? fast_text : "CQ CQ DE G4ABC G4ABC K", speed, 950, 0, 1.5};
        double last = -100;
        for (double snr_db : {-5.0, 5.0, 15.0, 25.0}) {
            Band band;
            band.signals = {s};
            band.snr_db = snr_db;
            band.seed = 3;
            std::vector<Line> lines = read_band(hell_signal::render(band), band.rate);
            ASSERT_FALSE(lines.empty()) << reader::speed_name(speed) << " at " << snr_db << " dB";
            double least = 100;
            for (const Line &l : lines) {
                EXPECT_NEAR(l.snr_db, snr_db, 1.5) << reader::speed_name(speed) << describe(lines);
                least = std::min(least, l.snr_db);
            }
            EXPECT_GT(least, last) << reader::speed_name(speed) << " at " << snr_db << " dB";
            last = least;
        }
    }
}

// Under fading a line's SNR is the band's mean over the line; a carrier or a stronger
// signal beside the comb does not raise it (a neighbour's leakage into the tones' filters
// counts as noise, and lowers it a little).
TEST(ReaderSnr, FadingAndNeighbours) {
    constexpr int rate = 5000;
    constexpr double snr_db = 15;
    Signal s{fast_text, Speed::fast, 950, 0, 1.5};
    struct Air {
        const char *name;
        std::function<void(channel_sim::Samples &)> change;
        double below; // how far under the band's SNR the lines may read
    };
    const Air airs[] = {
        {"moderate fading",
         [](channel_sim::Samples &x) {
             x = channel_sim::fade(x, rate, channel_sim::fading_moderate, 3);
         },
         2},
        {"poor fading",
         [](channel_sim::Samples &x) {
             x = channel_sim::fade(x, rate, channel_sim::fading_poor, 2);
         },
         2},
        {"carrier 100 Hz below the comb, 10 dB over a tone",
         [](channel_sim::Samples &x) {
             channel_sim::add(
                 x, channel_sim::carrier(x.size(), rate, 775, channel_sim::amplitude_over(10)));
         },
         2},
        {"Fast signal 200 Hz above, 10 dB stronger",
         [](channel_sim::Samples &x) {
             Signal strong{hell_signal::mixed_text(100, 12), Speed::fast, 1150, 0, 3.3,
                           channel_sim::amplitude_over(10)};
             channel_sim::add(x, hell_signal::render(strong, rate));
         },
         4},
    };
    const channel_sim::Samples clean = hell_signal::render(s, rate);
    for (const Air &air : airs) {
        channel_sim::Samples x = clean;
        x.resize(x.size() + 3 * rate, 0.0f);
        air.change(x);
        const bool fading = std::string(air.name).find("fading") != std::string::npos;
        channel_sim::Samples band = x;
        channel_sim::add(band, channel_sim::white_noise(band.size(), rate, snr_db, 7));
        std::vector<Line> lines = near(read_band(channel_sim::to_samples(band), rate), s, rate);
        ASSERT_FALSE(lines.empty()) << air.name;
        for (const Line &l : lines) {
            // Faded, the band's SNR over the line: the signal's power there against the sent's.
            double mean = snr_db;
            if (fading) {
                std::size_t from = std::size_t(l.first_sample),
                            n = std::size_t(l.last_sample - l.first_sample);
                mean += 10 * std::log10(channel_sim::mean_power(x, from, n) /
                                        channel_sim::mean_power(clean, from, n));
            }
            EXPECT_LE(l.snr_db, mean + 1.5)
                << air.name << " (" << mean << " dB)" << describe(lines);
            EXPECT_GE(l.snr_db, mean - air.below)
                << air.name << " (" << mean << " dB)" << describe(lines);
        }
    }
}

} // namespace
