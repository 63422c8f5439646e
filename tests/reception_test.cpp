// Receiving as the README's "Receiving" section tells an operator to: a station starts from
// the built-in settings (or from the ready DEFAULT.TXT the section gives), the keys the
// section names are pressed on the waterfall while a signal comes in, F10 keeps the screen,
// and the text is read back off the picture with the program's own font. The signals are
// the program's own transmissions, as a loop-back hands them over (each tone 20 dB below
// the font's level) or as a receiver does (the loudest moment at -12 dBFS, in band noise
// 20 dB below each tone).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <random>
#include <soxr.h>
#include <string>
#include <vector>

#include "receive_support.h"
#include "support.h"
#include "transmit/mthell.h"

using namespace receive_support;
using testing_support::read_file;
using testing_support::run_script;
using testing_support::temp_dir;

namespace {

using mthell_reading::Speed;

constexpr int capture_rate = 5000; // what the card captures at for the waterfall

// How long the transmit screen takes to send text at a speed: each glyph's columns and the
// blank one after it, five columns for a space.
double sending_seconds(const std::string &text, const Speed &speed) {
    double columns = 0;
    for (char c : text) {
        if (c == ' ') columns += 5;
        for (int i = 0; i < nlets; i++)
            if (vocab[i] == c) columns += lets[i].nel + 1;
    }
    return columns * speed.column_seconds;
}

// The program's own transmission of text, typed after lead_seconds on the MT-Hell screen
// (menu 5 Fast, 6 Slow), as the WAV the card played: the tones at 400, peaks near -21 dBFS.
std::vector<std::int16_t> own_transmission(const std::string &text, bool slow, double lead_seconds,
                                           int &rate) {
    std::string dir = temp_dir();
    testing_support::write_file(dir + "/DEFAULT.TXT", Settings().text());
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return char(std::tolower(c)); });
    double seconds = sending_seconds(text, slow ? mthell_reading::slow : mthell_reading::fast);
    std::string script = std::string(slow ? "line 6\n" : "line 5\n") + "wait " +
                         std::to_string(lead_seconds) + "\ntext " + lower + "\nwait " +
                         std::to_string(seconds + 2) + "\nkey Esc\nline 7\n";
    auto run = run_script(dir, script, {"--tx", "tx.wav"});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_wav(dir + "/tx.wav", rate);
}

// A receiver's output: the transmission at the capture rate, brought to peak_dbfs at its
// loudest moment, with white noise over the whole 0 ... 2500 Hz band whose power is snr_db
// below each tone's. The noise is the same every run.
std::vector<std::int16_t> received(const std::vector<std::int16_t> &sent, int rate,
                                   double peak_dbfs, double snr_db) {
    std::vector<float> in(sent.begin(), sent.end());
    std::vector<float> out(std::size_t(double(in.size()) * capture_rate / rate) + 16);
    std::size_t done = 0;
    soxr_error_t error = soxr_oneshot(rate, capture_rate, 1, in.data(), in.size(), nullptr,
                                      out.data(), out.size(), &done, nullptr, nullptr, nullptr);
    EXPECT_EQ(error, nullptr) << error;
    out.resize(done);
    float peak = 0;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    if (peak == 0) return {};
    double gain = 32767 * std::pow(10.0, peak_dbfs / 20) / peak;
    // The program sends each tone at 4000 through master and voice 10 dB down each.
    double tone = 400 * gain;
    double sigma = tone / std::sqrt(2 * std::pow(10.0, snr_db / 10)); // tone power A^2/2
    std::mt19937 random(20240611);
    auto uniform = [&] { return (double(random()) + 0.5) / 4294967296.0; };
    auto normal = [&] { // Box-Muller
        return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform());
    };
    std::vector<std::int16_t> samples;
    for (float v : out) {
        double noisy = v * gain + sigma * normal();
        samples.push_back(std::int16_t(std::lround(std::clamp(noisy, -32768.0, 32767.0))));
    }
    return samples;
}

enum class Signal { own_fast, noisy_fast, own_slow };

// The README's ready file for reception, as it gives it: the settings the keys of the first
// case below leave, and X for the call sign, which makes the program ask for one at start.
const char *ready_file = "1\n2\n1\n0\n512\n2.800000\n3.000000\n0.000100\n0.000000\n1\nX\n2\n0\n";

struct Reception {
    const char *name;
    Signal signal;
    const char *start; // DEFAULT.TXT at the start, or none: the built-in settings
    const char *keys;  // pressed on the waterfall as the signal starts, as the README has them
    Settings settings; // what DEFAULT.TXT holds after them: the built-in values but these
    const char *text;  // sent, and read back
    int ink_at_least;  // the letters' colour: 4 is a clear blue on the black band
};

const Reception receptions[] = {
    // Hanning window, half-overlapping blocks, the logarithmic law, its background at 3.
    {"OwnFastAtMinus20",
     Signal::own_fast,
     nullptr,
     "W A L F5 F5 F5 F5 F5 F5",
     {.windowtype = 2, .lg = 1, .logbg = 3, .arrayfac = 2},
     "CQ DE G4XYZ K",
     4},
    // A signal 9 dB stronger needs two presses of F5 fewer: each shows 4.3 dB weaker.
    {"NoisyFastAtMinus12",
     Signal::noisy_fast,
     nullptr,
     "W A L F5 F5 F5 F5",
     {.windowtype = 2, .lg = 1, .logbg = 4, .arrayfac = 2},
     "CQ DE G4XYZ K",
     4},
    // The keys for the loop-back serve the stronger signal too, brighter, noise and all.
    {"NoisyFastWithTheLoopBackKeys",
     Signal::noisy_fast,
     nullptr,
     "W A L F5 F5 F5 F5 F5 F5",
     {.windowtype = 2, .lg = 1, .logbg = 3, .arrayfac = 2},
     "CQ DE G4XYZ K",
     6},
    // For a strong signal a steeper slope and a higher background: brighter letters, and
    // their weak edges and the noise pushed down towards black.
    {"NoisyFastCrisper",
     Signal::noisy_fast,
     nullptr,
     "W A L F2 F2 F5 F5 F5 F5 F5 F5 F5",
     {.windowtype = 2, .lg = 1, .logslope = 3.8, .logbg = 2.5, .arrayfac = 2},
     "CQ DE G4XYZ K",
     10},
    // 2048-point blocks (2.44 Hz bins for tones 5 Hz apart), the range 625 ... 1250 Hz, no
    // window so that each tone keeps a row of its own, the logarithmic law at 3.5.
    {"OwnSlowAtMinus20",
     Signal::own_slow,
     nullptr,
     "+ + D L F5 F5 F5 F5 F5",
     {.lg = 1, .nsamples = 2048, .logbg = 3.5, .botty = 256},
     "CQ DE G4XYZ",
     4},
    // The ready file needs no key for the receiver's signal...
    {"NoisyFastFromTheReadyFile",
     Signal::noisy_fast,
     ready_file,
     "",
     {.windowtype = 2, .lg = 1, .logbg = 3, .arrayfac = 2},
     "CQ DE G4XYZ K",
     6},
    // ...and + + D for Slow, whose letters its overlap draws twice as wide.
    {"OwnSlowFromTheReadyFile",
     Signal::own_slow,
     ready_file,
     "+ + D",
     {.windowtype = 2, .lg = 1, .nsamples = 2048, .logbg = 3, .botty = 256, .arrayfac = 2},
     "CQ DE G4XYZ",
     4},
};

void PrintTo(const Reception &c, std::ostream *os) {
    *os << c.name;
}

// What a station saw: the DEFAULT.TXT it left and the picture F10 kept.
struct Seen {
    std::string settings;
    Screen pic;
};

// A fresh station (no DEFAULT.TXT, or start, whose call sign is X: either way the call sign
// is asked for first), the waterfall with the keys typed as it starts, the signal carrying
// text played in, F10, Esc, exit.
Seen receive(Signal signal, const char *start, const std::string &keys, const std::string &text) {
    bool slow = signal == Signal::own_slow;
    // Time for the keys to take effect before the text starts: the waterfall reads one key
    // a line, and a line takes at most 0.11 s at 512 samples, 0.41 s at 2048.
    double lead_seconds =
        1 + double(std::count(keys.begin(), keys.end(), ' ') + 1) * (slow ? 0.41 : 0.11);
    int rate = 0;
    std::vector<std::int16_t> sent = own_transmission(text, slow, lead_seconds, rate);
    EXPECT_FALSE(sent.empty());
    std::string dir = temp_dir();
    if (signal == Signal::noisy_fast)
        EXPECT_TRUE(write_wav(dir + "/rx.wav", capture_rate, received(sent, rate, -12, 20)));
    else
        EXPECT_TRUE(write_wav(dir + "/rx.wav", rate, sent));

    if (start) testing_support::write_file(dir + "/DEFAULT.TXT", start);
    std::string script = "line G4XYZ\nline 2\n";
    if (!keys.empty()) script += "key " + keys + "\n";
    script += "wait rx-end\nkey F10\nkey Esc\nline 7\n";
    auto run = run_script(dir, script, {"--rx", "rx.wav"});
    EXPECT_EQ(run.status, 0) << run.err;
    Seen seen{read_file(dir + "/DEFAULT.TXT"), unpack_pix(read_file(dir + "/FS0.PIX"))};
    EXPECT_FALSE(seen.pic.empty()) << "no picture";
    return seen;
}

class Receiving : public ::testing::TestWithParam<Reception> {};

TEST_P(Receiving, TheReadmeKeysMakeTheTextLegible) {
    const Reception &c = GetParam();
    Seen seen = receive(c.signal, c.start, c.keys, c.text);
    EXPECT_EQ(seen.settings, c.settings.text());
    ASSERT_FALSE(seen.pic.empty());

    mthell_reading::Band band = mthell_reading::band_of(Settings::parse(seen.settings));
    const Speed &speed = c.signal == Signal::own_slow ? mthell_reading::slow : mthell_reading::fast;
    constexpr int margin = 3, tolerance = 1;
    EXPECT_EQ(mthell_reading::read_with_font(seen.pic, band, speed, margin, tolerance), c.text)
        << mthell_reading::show_lines(seen.pic, band, speed, margin);
    EXPECT_GE(mthell_reading::ink_level(seen.pic, band, speed), c.ink_at_least);
}

INSTANTIATE_TEST_SUITE_P(Signals, Receiving, ::testing::ValuesIn(receptions),
                         [](const auto &info) { return std::string(info.param.name); });

// Where the README's section starts: the linear law shows these signals as nothing.
struct Unseen {
    const char *name;
    Signal signal;
    const char *keys;
    Settings settings;
    int brightest; // no pixel of the band above this colour
};

void PrintTo(const Unseen &c, std::ostream *os) {
    *os << c.name;
}

const Unseen unseen[] = {
    // The built-in settings: slope 0.0001.
    {"OwnFastAtTheBuiltInSettings", Signal::own_fast, "", {}, 0},
    // The steepest slope F6 reaches, 0.002: a few specks of the darkest blue.
    {"NoisyFastAtTheSteepestLinearSlope",
     Signal::noisy_fast,
     "F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 F6 "
     "F6 F6 F6 F6 F6 F6 F6 F6 F6",
     {.slope = 0.002},
     1},
};

class NotReceiving : public ::testing::TestWithParam<Unseen> {};

TEST_P(NotReceiving, TheLinearLawLeavesTheBandDark) {
    const Unseen &c = GetParam();
    Seen seen = receive(c.signal, nullptr, c.keys, "CQ DE G4XYZ K");
    EXPECT_EQ(seen.settings, c.settings.text());
    ASSERT_FALSE(seen.pic.empty());
    int brighter = 0;
    for (int y = 0; y <= mthell_reading::band_rows; y++)
        for (int x = 0; x < mthell_reading::band_columns; x++)
            brighter += at(seen.pic, x, y) > c.brightest;
    EXPECT_EQ(brighter, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, NotReceiving, ::testing::ValuesIn(unseen),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
