// Generated MT-Hell through the whole program: a recording goes in with --rx, the waterfall
// runs until it ends, and --transcript writes what was read. First the generator itself,
// held to the transmitter's layout, so that the readings below mean what they say.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "hell_signal.h"
#include "receive_support.h"
#include "support.h"

using hell_signal::Band;
using hell_signal::Signal;
using hell_signal::TranscriptLine;
using hell_signal::describe;
using reader::Speed;
using testing_support::goertzel;
using testing_support::read_file;
using testing_support::run_script;
using testing_support::temp_dir;
using testing_support::write_file;

namespace {

// ---- The generator.

// Glyphs, the blank column after each, and spaces take the transmitter's sample counts.
TEST(HellSignal, LayoutInSamples) {
    struct Want {
        const char *text;
        Speed speed;
        int rate;
        std::size_t samples;
    };
    for (Want w : {
             Want{"E", Speed::fast, 5000, 6 * 500},           // five columns and a blank
             Want{"P", Speed::fast, 5000, 7 * 500},           // its own blank sixth column
             Want{"E E", Speed::fast, 5000, 12 * 500 + 2500}, // a space: five column-times
             Want{"E", Speed::fast, 11025, 6 * 1102},         // the transmitter's columns
             Want{" ", Speed::fast, 11025, 5512},             // five columns, cut once
             Want{"I", Speed::slow, 5000, 4 * 5000},
             Want{"e#", Speed::slow, 11025, 6 * 11025}, // lower case; no glyph: nothing
         }) {
        Signal s{w.text, w.speed};
        EXPECT_EQ(hell_signal::render(s, w.rate).size(), w.samples)
            << "[" << w.text << "] at " << w.rate << " Hz";
    }
    Signal lead{"E", Speed::fast, 950, 0, 1.5};
    std::vector<float> with_lead = hell_signal::render(lead, 5000);
    ASSERT_EQ(with_lead.size(), 7500u + 3000u);
    for (std::size_t i = 0; i < 7500; i++)
        ASSERT_EQ(with_lead[i], 0.0f) << i;
    EXPECT_EQ(hell_signal::first_column(lead, 5000), 7500);
}

std::vector<std::int16_t> as_samples(const std::vector<float> &f) {
    std::vector<std::int16_t> out;
    for (float v : f)
        out.push_back(std::int16_t(std::lround(v)));
    return out;
}

// Each column sounds the rows of its bits, bottom row lowest, the fourth tone at the centre.
TEST(HellSignal, ColumnsSoundTheirRows) {
    for (Speed speed : {Speed::fast, Speed::slow}) {
        const int rate = 5000;
        const double centre = speed == Speed::fast ? 1000 : 870;
        const double df = hell_signal::row_step_hz(speed);
        const long spc = hell_signal::column_samples(speed, rate);
        std::vector<std::int16_t> s =
            as_samples(hell_signal::render(Signal{"4", speed, centre}, rate));
        const letel *g = hell_signal::glyph('4');
        for (int k = 0; k < g->nel; k++) {
            // The column clear of its ramps, over a whole number of cycles of the row step,
            // so that a neighbouring row leaks nothing into the filter.
            std::size_t from = std::size_t(k * spc + spc / 10);
            std::size_t n = std::size_t(spc * 4 / 5);
            for (int j = 1; j <= 7; j++) {
                double p = goertzel(s, from, n, centre + (j - 4) * df, rate);
                bool on = g->el[k] >> (j - 1) & 1;
                double full = std::pow(1000.0 * double(n) / 2, 2); // a whole tone's power
                if (on)
                    EXPECT_GT(p, 0.5 * full) << "column " << k << " row " << j;
                else
                    EXPECT_LT(p, 0.05 * full) << "column " << k << " row " << j;
            }
        }
    }
}

// The drift moves the tones, their phase integrated: after 2.5 s at 10 Hz a second the
// last glyph's tone (the fourth row alone) sits 25 Hz up.
TEST(HellSignal, DriftMovesTheTones) {
    const int rate = 5000;
    std::vector<std::int16_t> s =
        as_samples(hell_signal::render(Signal{"-----", Speed::fast, 1000, 600}, rate));
    std::size_t from = s.size() - 6 * 500 + 750; // the middle of the last glyph's columns
    double hz = 1000 + 10 * (double(from + 500) / rate);
    double moved = goertzel(s, from, 1000, hz, rate);
    double still = goertzel(s, from, 1000, 1000, rate);
    EXPECT_GT(moved, 20 * still);
    EXPECT_GT(moved, 0.5 * std::pow(1000.0 * 1000 / 2, 2));
}

// The generator against the program's own transmission of the same text, typed on the
// MT-Hell screen into a WAV file: the same samples, sample for sample, once lined up (the
// card's levels scale it; the idle blank columns before it shift it).
TEST(HellSignal, MatchesTheProgramsOwnTransmission) {
    struct Sent {
        Speed speed;
        const char *line, *text, *wait;
    };
    for (Sent sent : {Sent{Speed::fast, "line 5", "PE M", "wait 6"},
                      Sent{Speed::slow, "line 6", "E", "wait 12"}}) {
        std::string dir = temp_dir();
        auto tx = run_script(dir,
                             std::string("line G4XYZ\n") + sent.line + "\ntext " + sent.text +
                                 "\n" + sent.wait + "\nkey Esc\nline 7\n",
                             {"--tx", "tx.wav"});
        ASSERT_EQ(tx.status, 0) << tx.err;
        int rate = 0;
        std::vector<std::int16_t> got = receive_support::read_wav(dir + "/tx.wav", rate);
        ASSERT_EQ(rate, 11025);
        std::vector<float> want = hell_signal::render(
            Signal{sent.text, sent.speed, sent.speed == Speed::fast ? 950.0 : 870.0}, rate);
        std::size_t first = 0;
        while (first < got.size() && got[first] == 0)
            first++;
        ASSERT_LT(first + want.size(), got.size() + 1) << sent.text;
        // The start: where the squared difference at the best scale is least, among the
        // samples just before the first one that is not zero.
        double best = INFINITY, scale = 0;
        std::size_t at = 0;
        for (std::size_t o = first > 200 ? first - 200 : 0; o <= first; o++) {
            double gw = 0, ww = 0, gg = 0;
            for (std::size_t i = 0; i < want.size() && o + i < got.size(); i++) {
                gw += double(got[o + i]) * want[i];
                ww += double(want[i]) * want[i];
                gg += double(got[o + i]) * got[o + i];
            }
            double residue = gg - gw * gw / ww;
            if (residue < best) best = residue, scale = gw / ww, at = o;
        }
        double worst = 0;
        for (std::size_t i = 0; i < want.size(); i++)
            worst = std::max(worst, std::abs(double(got[at + i]) - scale * want[i]));
        EXPECT_LT(worst, 3) << sent.text << ": off by up to " << worst << " at scale " << scale;
        for (std::size_t i = at + want.size(); i < got.size(); i++)
            ASSERT_EQ(got[i], 0) << sent.text << ": sound after the glyphs, at " << i - at;
    }
}

// The noise has the variance the SNR asks for, at any rate, and nothing clips down to -15 dB.
TEST(HellSignal, NoiseAtTheAskedSnr) {
    for (int rate : {5000, 11025}) {
        Band band;
        band.rate = rate;
        band.snr_db = 0;
        band.min_seconds = 20;
        band.tail_seconds = 0;
        std::vector<std::int16_t> s = hell_signal::render(band);
        double sum = 0;
        for (std::int16_t v : s)
            sum += double(v) * v;
        double want = 1000.0 * 1000 / 2 * rate / 5000.0; // (a^2 / 2) / SNR over the band
        EXPECT_NEAR(sum / double(s.size()), want, 0.02 * want) << rate << " Hz";
    }
    Band loud;
    loud.signals = {Signal{hell_signal::mixed_text(200), Speed::fast, 950}};
    loud.snr_db = -15;
    long clipped = -1;
    hell_signal::render(loud, &clipped);
    EXPECT_EQ(clipped, 0);
}

// Mixed text: exactly n characters of the font, single spaces, the same for the same seed.
TEST(HellSignal, MixedText) {
    for (std::size_t n : {1u, 2u, 3u, 9u, 50u, 200u}) {
        std::string t = hell_signal::mixed_text(n);
        ASSERT_EQ(t.size(), n) << t;
        EXPECT_NE(t.front(), ' ') << t;
        EXPECT_NE(t.back(), ' ') << t;
        EXPECT_EQ(t.find("  "), std::string::npos) << t;
        for (char c : t)
            EXPECT_TRUE(c == ' ' || hell_signal::glyph(c)) << t;
        EXPECT_EQ(t, hell_signal::mixed_text(n));
    }
    std::string t = hell_signal::mixed_text(200);
    auto has_any = [&](const char *of) { return t.find_first_of(of) != std::string::npos; };
    EXPECT_TRUE(has_any("ABCDEFGHIJKLMNOPQRSTUVWXYZ") && has_any("0123456789") &&
                has_any(".,/?+-=~") && has_any(" "))
        << t;
    EXPECT_NE(t, hell_signal::mixed_text(200, 8));
}

// The character error rate: edits over the sent length, the read lines joined by spaces.
TEST(HellSignal, CharacterErrorRate) {
    struct Want {
        const char *sent;
        std::vector<std::string> read;
        double cer;
    };
    for (const Want &w : std::vector<Want>{
             {"CQ DE G4ABC", {"CQ DE G4ABC"}, 0},
             {"CQ DE G4ABC", {"CQ DE", "G4ABC"}, 0},      // a line break is the space
             {"CQ DE G4ABC", {"CQ DE G4A?C"}, 1.0 / 11},  // one character misread
             {"CQ DE G4ABC", {"CQ DE G4AC"}, 1.0 / 11},   // one lost
             {"CQ DE G4ABC", {"CQ DEE G4ABC"}, 1.0 / 11}, // one too many
             {"CQ DE G4ABC", {}, 1},
             {"KITTEN", {"SITTING"}, 3.0 / 6},
             {"AB", {"AB", "CD"}, 3.0 / 2},
         })
        EXPECT_DOUBLE_EQ(hell_signal::char_error_rate(w.sent, w.read), w.cer) << w.sent;
}

TEST(HellSignal, TranscriptLines) {
    auto lines = hell_signal::parse_transcript("2026-12-22T07:31:05Z fast 1000 CQ CQ DE G4ABC\n"
                                               "2026-12-22T07:32:00Z slow 870 RY\n"
                                               "garbled\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].time, "2026-12-22T07:31:05Z");
    EXPECT_EQ(lines[0].speed, "fast");
    EXPECT_EQ(lines[0].centre_hz, 1000);
    EXPECT_EQ(lines[0].text, "CQ CQ DE G4ABC");
    EXPECT_EQ(lines[1].speed, "slow");
    EXPECT_EQ(lines[1].text, "RY");
    EXPECT_EQ(lines[2].time, "");
    EXPECT_EQ(lines[2].text, "garbled");
}

// ---- Through the program.

constexpr const char *start_time = "2026-12-22T07:30:00";

// Seconds after start_time of a transcript time, or NAN when it is not of the form
// 2026-12-22THH:MM:SSZ.
double seconds_after_start(const std::string &time) {
    int h = 0, m = 0, s = 0;
    char z = 0;
    if (time.size() != 20 || time.compare(0, 11, "2026-12-22T") != 0 ||
        std::sscanf(time.c_str() + 11, "%2d:%2d:%2d%c", &h, &m, &s, &z) != 4 || z != 'Z')
        return NAN;
    return double((h * 60 + m) * 60 + s) - (7 * 60 + 30) * 60;
}

// The band as rx.wav, received on the waterfall until the recording ends, with a transcript.
std::vector<TranscriptLine> transcribe(const Band &band, std::string *raw = nullptr) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", receive_support::Settings{}.text());
    EXPECT_TRUE(receive_support::write_wav(dir + "/rx.wav", band.rate, hell_signal::render(band)));
    auto run = run_script(
        dir, "line 2\nwait rx-end\nkey Esc\nline 7\n",
        {"--rx", "rx.wav", "--transcript", "t.txt", "--start-time", start_time, "--utc"}, 300);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(testing_support::file_exists(dir + "/t.txt")) << run.err;
    std::string content = read_file(dir + "/t.txt");
    if (raw) *raw = content;
    return hell_signal::parse_transcript(content);
}

// The lines of a signal's stream: those whose centre lies within half a comb of its own.
std::vector<TranscriptLine> stream_of(const std::vector<TranscriptLine> &lines, const Signal &s) {
    std::vector<TranscriptLine> out;
    double half = 3.5 * hell_signal::row_step_hz(s.speed), seconds = 0;
    for (const TranscriptLine &l : lines) {
        double t = seconds_after_start(l.time);
        if (!std::isnan(t)) seconds = t; // drift since the run's start, near enough
        if (std::abs(l.centre_hz - (s.centre_hz + s.drift_hz_per_min * seconds / 60)) < half)
            out.push_back(l);
    }
    return out;
}

// The stream is at the signal's speed, in whole hertz, its times well formed and in order
// from the signal's start on, and its text read to within 1 % (joined by spaces, so that a
// line cut at 78 characters inside a word costs one edit).
void expect_stream(const std::vector<TranscriptLine> &all, const Signal &s) {
    std::vector<TranscriptLine> lines = stream_of(all, s);
    ASSERT_FALSE(lines.empty()) << "nothing near " << s.centre_hz << " Hz" << describe(all);
    double before = 0;
    for (const TranscriptLine &l : lines) {
        EXPECT_EQ(l.speed, reader::speed_name(s.speed)) << describe(lines);
        EXPECT_EQ(l.centre_hz, std::round(l.centre_hz)) << describe(lines);
        double t = seconds_after_start(l.time);
        ASSERT_FALSE(std::isnan(t)) << "time [" << l.time << "]" << describe(lines);
        EXPECT_GE(t, before) << describe(lines);
        before = t;
    }
    // The first line's time is its first column's, in whole seconds: from a column before
    // the signal's start in the recording (the reader places it to within a column) to a
    // little after it (the recording is taken in from the waterfall's start on).
    double first = seconds_after_start(lines[0].time);
    double column = double(hell_signal::column_seconds(s.speed));
    EXPECT_GE(first, std::floor(s.lead_seconds - column)) << describe(lines);
    EXPECT_LE(first, s.lead_seconds + 2) << describe(lines);
    std::vector<std::string> texts;
    for (const TranscriptLine &l : lines)
        texts.push_back(l.text);
    double cer = hell_signal::char_error_rate(s.text, texts);
    EXPECT_LE(cer, 0.01) << "sent [" << s.text << "]" << describe(lines);
    std::printf("[ read     ] %s %.0f Hz: CER %.2f %% over %zu characters, %zu lines\n",
                reader::speed_name(s.speed), s.centre_hz, 100 * cer, s.text.size(),
                lines.size());
}

struct Case {
    const char *name;
    int rate;
    Signal signal;
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

class TranscriptSignal : public ::testing::TestWithParam<Case> {};

TEST_P(TranscriptSignal, ReadsTheText) {
    const Case &c = GetParam();
    Band band;
    band.rate = c.rate;
    band.signals = {c.signal};
    band.snr_db = 10;
    expect_stream(transcribe(band), c.signal);
}

// Fast as the transmitter makes it (1102-sample columns at 11025 Hz, brought to the card's
// 5000 Hz by its capture), Slow at the card's own rate.
INSTANTIATE_TEST_SUITE_P(
    AtPlus10dB, TranscriptSignal,
    ::testing::Values(
        Case{"FastOnFrequency", 11025, {hell_signal::mixed_text(100, 31), Speed::fast, 950, 0, 2}},
        Case{"Fast60HzOffDrifting",
             11025,
             {hell_signal::mixed_text(100, 32), Speed::fast, 1010, 3, 2}},
        Case{"SlowOnFrequency", 5000, {"CQ DE G4ABC K", Speed::slow, 870, 0, 3}}),
    [](const auto &info) { return std::string(info.param.name); });

// Two Fast signals with 150 Hz of clear band between their combs: two streams, each at its
// own centre with its own text, and no line of either in the other's.
TEST(TranscriptBand, TwoFastSignalsReadApart) {
    Signal low{hell_signal::mixed_text(60, 41), Speed::fast, 800, 0, 2};
    Signal high{hell_signal::mixed_text(60, 42), Speed::fast, 1100, 0, 2.5};
    Band band;
    band.signals = {low, high};
    band.snr_db = 10;
    std::vector<TranscriptLine> lines = transcribe(band);
    expect_stream(lines, low);
    expect_stream(lines, high);
    EXPECT_EQ(stream_of(lines, low).size() + stream_of(lines, high).size(), lines.size())
        << describe(lines);
}

// Noise alone, as loud as the noise under the signals above: an empty transcript.
TEST(TranscriptBand, NoiseAloneWritesNothing) {
    Band band;
    band.snr_db = 10;
    band.min_seconds = 60;
    std::string raw;
    transcribe(band, &raw);
    EXPECT_EQ(raw, "");
}

} // namespace
