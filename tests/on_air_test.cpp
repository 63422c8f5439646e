// MT-Hell as the air delivers it, through the whole program: the channel simulator makes
// the band (fading, a CW or carrier neighbour, a second signal, a filter's tilt, another
// input rate), it goes in as a WAV file with --rx, the waterfall runs until it ends and
// --transcript writes what was read. Each case sits well inside the reader's goals and
// sends a short QSO text; a band with no MT-Hell in it gives no line at all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "channel_sim.h"
#include "hell_signal.h"
#include "qso_text.h"
#include "receive_support.h"
#include "support.h"

using channel_sim::Samples;
using hell_signal::describe;
using hell_signal::Signal;
using hell_signal::TranscriptLine;
using reader::Speed;

namespace {

// The band as rx.wav at its rate, received on the waterfall until the recording ends: the
// transcript's lines.
std::vector<TranscriptLine> transcribe(const Samples &band, int rate) {
    std::string dir = testing_support::temp_dir();
    testing_support::write_file(dir + "/DEFAULT.TXT", receive_support::Settings{}.text());
    long clipped = 0;
    EXPECT_TRUE(
        receive_support::write_wav(dir + "/rx.wav", rate, channel_sim::to_samples(band, &clipped)));
    EXPECT_EQ(clipped, 0);
    auto run = testing_support::run_script(
        dir, "line 2\nwait rx-end\nkey Esc\nline 7\n",
        {"--rx", "rx.wav", "--transcript", "t.txt", "--start-time", "2026-12-22T07:30:00", "--utc"},
        300);
    EXPECT_EQ(run.status, 0) << run.err;
    return hell_signal::parse_transcript(testing_support::read_file(dir + "/t.txt"));
}

bool is_mthell(const TranscriptLine &l) {
    return l.speed == "fast" || l.speed == "slow";
}

// A signal on the air: its band, and the signals in it whose text is to be read.
struct Air {
    int rate;
    Samples band;
    std::vector<Signal> wanted;
};

struct Case {
    const char *name;
    int rate;
    double centre_hz;
    double goal_cer; // the reader's goal here; a short text allows one edit at the least
    std::function<void(Air &)> before_noise;
    std::function<void(Air &)> after_noise = {};
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

constexpr double snr_db = 10;
constexpr std::size_t text_chars = 50;

// Each wanted signal's MT-Hell lines (those within half a comb of its centre) read to
// within its goal.
void expect_read(const std::vector<TranscriptLine> &all, const Signal &s, double goal_cer) {
    std::vector<std::string> texts;
    for (const TranscriptLine &l : all)
        if (is_mthell(l) &&
            std::abs(l.centre_hz - s.centre_hz) < 3.5 * hell_signal::row_step_hz(s.speed))
            texts.push_back(l.text);
    double cer = hell_signal::char_error_rate(s.text, texts);
    std::printf("[ read     ] %.0f Hz: CER %.1f %% over %zu characters, %zu lines\n", s.centre_hz,
                100 * cer, s.text.size(), texts.size());
    EXPECT_LE(cer, std::max(goal_cer, 1.0 / double(s.text.size())) + 1e-9)
        << "sent [" << s.text << "]" << describe(all);
}

class OnAir : public ::testing::TestWithParam<Case> {};

TEST_P(OnAir, ReadsTheText) {
    const Case &c = GetParam();
    Signal s{qso_text::text(text_chars, 7), Speed::fast, c.centre_hz, 0, 2};
    Air air{c.rate, hell_signal::render(s, c.rate), {s}};
    air.band.resize(air.band.size() + std::size_t(3 * c.rate), 0.0f);
    if (c.before_noise) c.before_noise(air);
    channel_sim::add(air.band, channel_sim::white_noise(air.band.size(), c.rate, snr_db, 17));
    if (c.after_noise) c.after_noise(air);
    std::vector<TranscriptLine> lines = transcribe(air.band, c.rate);
    for (const Signal &w : air.wanted)
        expect_read(lines, w, c.goal_cer);
}

// The comb of a Fast signal at 950 Hz: 875 ... 1025 Hz.
constexpr double centre = 950, top = centre + 75, bottom = centre - 75;

INSTANTIATE_TEST_SUITE_P(
    AtPlus10dB, OnAir,
    ::testing::Values(
        Case{"ModerateFading", 5000, centre, 0.02,
             [](Air &a) {
                 a.band = channel_sim::fade(a.band, a.rate, channel_sim::fading_moderate, 3);
             }},
        Case{"Carrier100HzOutside", 5000, centre, 0.01,
             [](Air &a) {
                 channel_sim::add(a.band, channel_sim::carrier(a.band.size(), a.rate, bottom - 100,
                                                               channel_sim::amplitude_over(10)));
             }},
        Case{"SecondSignal200HzAway", 5000, centre, 0.01,
             [](Air &a) {
                 Signal strong{qso_text::text(text_chars, 8), Speed::fast, centre + 200, 0, 3.3,
                               channel_sim::amplitude_over(6)};
                 channel_sim::add(a.band, hell_signal::render(strong, a.rate));
                 a.wanted.push_back(strong);
             }},
        Case{"KeyedCwBetweenTwoTones", 5000, centre, 0.02,
             [](Air &a) {
                 keyed_cw::Cw cw;
                 cw.text = "CQ CQ DE PA3XYZ PA3XYZ K 599 73";
                 cw.hz = centre + 12.5;
                 cw.wpm = 20;
                 cw.amplitude = channel_sim::amplitude_over(6);
                 channel_sim::add(a.band, channel_sim::keyed(cw, a.rate, a.band.size()));
             }},
        // The first glyphs come before the rows' gains are learned and may be damaged.
        Case{"Tilt20dBAcrossTheComb",
             5000,
             centre,
             0.06,
             {},
             [](Air &a) { a.band = channel_sim::tilt(a.band, a.rate, top, bottom, -20); }},
        Case{"Fast2250HzFrom44100", 44100, 2250, 0.01, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// A minute of a band with no MT-Hell and no CW in it: no line.
TEST(OnAirBand, NoLineFromOtherSignals) {
    struct Other {
        const char *name;
        std::function<Samples(std::size_t n, int rate)> make;
    };
    const int rate = 5000;
    const double over = channel_sim::amplitude_over(10);
    for (const Other &o : std::vector<Other>{
             {"pink noise",
              [](std::size_t n, int r) { return channel_sim::pink_noise(n, r, 0, 21); }},
             {"speech",
              [](std::size_t n, int r) {
                  channel_sim::Speech s;
                  s.seed = 22;
                  return channel_sim::speech(n, r, s);
              }},
             {"RTTY",
              [over](std::size_t n, int r) {
                  return channel_sim::rtty(n, r, {1000, 170, 45.45, over, 23});
              }},
             {"PSK",
              [over](std::size_t n, int r) {
                  return channel_sim::psk(n, r, {1000, 31.25, over, 24});
              }},
         }) {
        const std::size_t n = std::size_t(60 * rate);
        Samples band = o.make(n, rate);
        channel_sim::add(band, channel_sim::white_noise(n, rate, snr_db, 25));
        std::vector<TranscriptLine> lines = transcribe(band, rate);
        EXPECT_TRUE(lines.empty()) << o.name << ":" << describe(lines);
    }
}

// The program's line events carry each line's SNR: a Fast signal and a CW one at the band's
// SNR come out within a dB and a half of it.
TEST(OnAirSnr, LineEventsCarryTheBandsSnr) {
    constexpr int rate = 5000;
    Signal s{qso_text::text(text_chars, 7), Speed::fast, 950, 0, 2};
    Samples band = hell_signal::render(s, rate);
    keyed_cw::Cw cw;
    cw.text = "CQ CQ DE PA3XYZ PA3XYZ K";
    cw.hz = 1800;
    cw.lead_seconds = double(band.size()) / rate + 2;
    channel_sim::add(band, keyed_cw::render(cw, rate));
    band.resize(band.size() + std::size_t(4 * rate), 0.0f);
    channel_sim::add(band, channel_sim::white_noise(band.size(), rate, snr_db, 17));
    std::string dir = testing_support::temp_dir();
    testing_support::write_file(dir + "/DEFAULT.TXT", receive_support::Settings{}.text());
    ASSERT_TRUE(
        receive_support::write_wav(dir + "/rx.wav", rate, channel_sim::to_samples(band, nullptr)));
    auto run = testing_support::run_script(dir, "line 2\nwait rx-end\nkey Esc\nline 7\n",
                                           {"--rx", "rx.wav", "--json", "events.json"}, 300);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string events = testing_support::read_file(dir + "/events.json");
    int fast = 0, morse = 0;
    std::istringstream in(events);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"event\":\"line\"") == std::string::npos) continue;
        std::size_t at = line.find("\"snr_db\":");
        ASSERT_NE(at, std::string::npos) << line;
        double snr = std::strtod(line.c_str() + at + 9, nullptr);
        EXPECT_NEAR(snr, snr_db, 1.5) << line;
        (line.find("\"speed\":\"cw\"") != std::string::npos ? morse : fast)++;
    }
    EXPECT_GT(fast, 0) << events;
    EXPECT_GT(morse, 0) << events;
}

} // namespace
