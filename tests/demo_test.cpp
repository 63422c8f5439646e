// The demo: the built-in signal (the program's own transmission in a loop, at a receiver's
// level, under band noise, drifting slowly) and the demo station that shows it on the
// waterfall in a directory of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <sstream>

#include "platform/host/audio/demo_signal.h"
#include "platform/host/run/demo_station.h"
#include "receive_support.h"
#include "support.h"

using namespace receive_support;
using namespace testing_support;

namespace {

constexpr int rate = 5000; // the card's capture rate

// One recording for all the signal's tests: making it runs the transmitting station.
const host::DemoRecording &recording() {
    static host::DemoRecording r = [] {
        host::DemoRecording made;
        std::string error;
        EXPECT_TRUE(host::record_demo_transmission(made, error, MTHELL_BINARY)) << error;
        return made;
    }();
    return r;
}

std::vector<std::int16_t> demo_samples(double seconds) {
    host::DemoSignal signal(recording());
    signal.set_rate(rate);
    std::vector<std::int16_t> s(std::size_t(seconds * rate));
    signal.make(s.data(), s.size());
    return s;
}

double rms(const std::vector<std::int16_t> &s, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(n));
}

// The frequency near hz with the most power in s[from, from + n), searched in 0.1 Hz steps.
double strongest_near(const std::vector<std::int16_t> &s, std::size_t from, std::size_t n,
                      double hz) {
    double best = hz, most = -1;
    for (double f = hz - 8; f <= hz + 8; f += 0.1) {
        double p = goertzel(s, from, n, f, rate);
        if (p > most) {
            most = p;
            best = f;
        }
    }
    return best;
}

TEST(DemoSignal, TheStationSendsTextThenIdentification) {
    const host::DemoRecording &r = recording();
    ASSERT_EQ(r.rate_hz, 11025);
    double seconds = double(r.samples.size()) / r.rate_hz;
    EXPECT_GT(seconds, 18);
    EXPECT_LT(seconds, host::DemoSignal::loop_seconds); // the loop pads it with silence
    // MT-Hell first (its lowest tone, 875 Hz, sounds in the first seconds), CW (850 Hz) last.
    std::size_t second = std::size_t(r.rate_hz);
    double mthell_875 = goertzel(r.samples, second, 4 * second, 875, r.rate_hz);
    double mthell_850 = goertzel(r.samples, second, 4 * second, 850, r.rate_hz);
    EXPECT_GT(mthell_875, 100 * mthell_850);
    std::size_t tail = r.samples.size() - 6 * second;
    EXPECT_GT(goertzel(r.samples, tail, 5 * second, 850, r.rate_hz),
              100 * goertzel(r.samples, tail, 5 * second, 875, r.rate_hz));
}

TEST(DemoSignal, ReceiverLevelNoiseAndTheSameSamplesEveryRun) {
    std::vector<std::int16_t> s = demo_samples(2 * host::DemoSignal::loop_seconds);
    int peak = 0;
    for (auto v : s)
        peak = std::max(peak, std::abs(int(v)));
    double peak_dbfs = 20 * std::log10(peak / 32767.0);
    EXPECT_NEAR(peak_dbfs, host::DemoSignal::level_dbfs, 1.0);

    // Noise alone at the loop's end: each tone about 20 dB above it.
    host::DemoSignal probe(recording());
    std::size_t quiet = std::size_t((host::DemoSignal::loop_seconds - 1) * rate);
    double noise = rms(s, quiet, std::size_t(rate / 2));
    double tone_power = probe.tone_amplitude() * probe.tone_amplitude() / 2;
    EXPECT_NEAR(10 * std::log10(tone_power / (noise * noise)), host::DemoSignal::tone_snr_db, 1.0);

    EXPECT_EQ(demo_samples(3), std::vector<std::int16_t>(s.begin(), s.begin() + 3 * rate));
}

TEST(DemoSignal, DriftsSlowlyByAFewHertz) {
    // The 875 Hz tone of the loop's first seconds, one drift quarter-period apart: at the
    // start it sits on its frequency, a quarter-period later it is drift_hz x 875/950 higher.
    double quarter = host::DemoSignal::drift_period_seconds / 4;
    std::vector<std::int16_t> s = demo_samples(quarter + host::DemoSignal::loop_seconds);
    std::size_t n = std::size_t(8 * rate), start = std::size_t(rate);
    std::size_t later = start + std::size_t(quarter / host::DemoSignal::loop_seconds) *
                                    std::size_t(host::DemoSignal::loop_seconds * rate);
    double early_hz = strongest_near(s, start, n, 875);
    double late_hz = strongest_near(s, later, n, 875);
    double rise = host::DemoSignal::drift_hz * 875 / 950;
    EXPECT_NEAR(late_hz - early_hz, rise, 0.6) << early_hz << " " << late_hz;
}

// The station's own directory, with something of the operator's in the current one.
struct DemoRun {
    std::string dir = temp_dir();
    std::string own_settings =
        "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4XYZ\n1\n0\n";
    std::string own_picture = std::string(153600, '\x11');
    RunResult run;
    double wall_seconds = 0;

    explicit DemoRun(std::vector<std::string> extra = {}) {
        write_file(dir + "/DEFAULT.TXT", own_settings);
        write_file(dir + "/FS0.PIX", own_picture);
        std::vector<std::string> args = {"--demo", "--display", "headless"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto t0 = std::chrono::steady_clock::now();
        run = run_mthell(args, dir, "", 90);
        wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

TEST(Demo, HeadlessKeepsItsPictureInItsOwnStationAndReadsAsSent) {
    DemoRun demo({"--trace", "trace.txt"});
    ASSERT_EQ(demo.run.status, 0) << demo.run.err;
    EXPECT_LT(demo.wall_seconds, 60);
    EXPECT_EQ(demo.run.out, "mthell: the demo's waterfall after 60 s is in mthell-demo/demo.png\n");

    std::string station = demo.dir + "/mthell-demo";
    EXPECT_NE(read_file(station + "/DEFAULT.TXT").find("\nMTHELL\n"), std::string::npos);
    EXPECT_FALSE(read_png_rgb(station + "/demo.png").empty());
    // The operator's own files are untouched; the trace went where it was asked for.
    EXPECT_EQ(read_file(demo.dir + "/DEFAULT.TXT"), demo.own_settings);
    EXPECT_EQ(read_file(demo.dir + "/FS0.PIX"), demo.own_picture);
    EXPECT_NE(read_file(demo.dir + "/trace.txt").find("exit 0"), std::string::npos);

    // The demo station reads 512-point spectra, half of each block new. The text comes
    // first; the CW identification after it is no MT-Hell and reads as no character.
    Screen pic = unpack_pix(read_file(station + "/FS0.PIX"));
    ASSERT_FALSE(pic.empty());
    constexpr int margin = 2;
    std::string text = mthell_reading::read_with_font(pic, 5000.0 / 512, 256.0 / 5000, margin);
    std::string sent = host::demo_text;
    EXPECT_EQ(text.substr(0, sent.size() + 1), sent + " ")
        << text << "\n"
        << mthell_reading::show_lines(pic, 5000.0 / 512, margin);
    EXPECT_EQ(text.find_first_not_of("? ", sent.size()), std::string::npos) << text;
}

TEST(Demo, AgainStartsAfreshWithTheSamePicture) {
    DemoRun first;
    ASSERT_EQ(first.run.status, 0) << first.run.err;
    std::string picture = read_file(first.dir + "/mthell-demo/FS0.PIX");
    // The operator played with the demo station's settings; the next demo starts afresh.
    const std::string station = first.dir + "/mthell-demo";
    write_file(station + "/DEFAULT.TXT", "1\n1\n0\n0\n64\n");
    // Pictures of earlier demos, some of them links to the operator's own files, which stay.
    write_file(station + "/FS0-1.png", "old");
    write_file(station + "/grab-19700101T0001Z.png", "old");
    write_file(station + "/FS4.PIX", std::string(153600, '\x22'));
    write_file(first.dir + "/mine.png", "mine");
    std::filesystem::create_symlink(first.dir + "/mine.png", station + "/linked.png");
    std::filesystem::create_symlink("../FS0.PIX", station + "/FS3.PIX");
    std::filesystem::create_directory(station + "/kept.png");
    write_file(station + "/kept.png/inside.png", "kept");
    write_file(station + "/notes.txt", "kept");
    RunResult again = run_mthell({"--demo", "--display", "headless"}, first.dir, "", 90);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(station + "/FS0.PIX"), picture);
    EXPECT_FALSE(file_exists(station + "/FS1.PIX"));
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(station))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"DEFAULT.TXT", "FS0-19700101T000100Z.png", "FS0.PIX",
                                              "demo.png", "kept.png", "notes.txt"}));
    EXPECT_EQ(read_file(first.dir + "/mine.png"), "mine");
    EXPECT_EQ(read_file(first.dir + "/FS0.PIX"), first.own_picture);
    EXPECT_EQ(read_file(station + "/kept.png/inside.png"), "kept");
}

TEST(Demo, AFileInTheWayOfItsDirectoryIsNamed) {
    std::string dir = temp_dir();
    write_file(dir + "/mthell-demo", "mine\n");
    RunResult run = run_mthell({"--demo", "--display", "headless"}, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("mthell-demo"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(dir + "/mthell-demo"), "mine\n");
}

// A demo directory that is a link is not cleared through: what it points to stays as it is.
TEST(Demo, ALinkInPlaceOfItsDirectoryIsRefused) {
    std::string dir = temp_dir();
    std::filesystem::create_directory(dir + "/elsewhere");
    write_file(dir + "/elsewhere/FS0-1.png", "mine");
    std::filesystem::create_directory_symlink("elsewhere", dir + "/mthell-demo");
    RunResult run = run_mthell({"--demo", "--display", "headless"}, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "mthell: cannot use the demo's directory mthell-demo: it is a symbolic "
                       "link (the demo clears its earlier pictures in it)\n");
    EXPECT_EQ(read_file(dir + "/elsewhere/FS0-1.png"), "mine");
}

TEST(Demo, AsAnyRunsInputItIsTheSameSignalAndEndsOnTheVirtualClock) {
    // Ten minutes of signal on the virtual clock, then rx-end: a script can wait for it.
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", host::demo_station_settings());
    RunResult run = run_script(dir, "line 2\nwait rx-end\nkey F10\nkey Esc\nwait text\nline 7\n",
                               {"--rx", "demo", "--trace", "trace.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string trace = read_file(dir + "/trace.txt");
    auto at = trace.find(" rx-end");
    ASSERT_NE(at, std::string::npos) << trace;
    double seconds = std::stod(trace.substr(trace.rfind('\n', at) + 1));
    EXPECT_NEAR(seconds, 600, 1);
    EXPECT_TRUE(file_exists(dir + "/FS0.PIX"));
}

// Ten minutes of the demo through the transcript: every one of its twenty MT-Hell
// transmissions is read exactly, every CW identification after them as CW, nothing else is
// written, and a watch for the call fires on each of the forty.
TEST(Demo, ItsTranscriptReadsEveryTransmissionAndEveryIdentification) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", host::demo_station_settings());
    RunResult run = run_script(
        dir, "line 2\nwait rx-end\nkey Esc\nwait text\nline 7\n",
        {"--rx", "demo", "--transcript", "t.txt", "--watch", "MTHELL", "--trace", "trace.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string transcript = read_file(dir + "/t.txt");
    int hell = 0, cw = 0;
    std::istringstream lines(transcript);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string time, speed, centre, text;
        fields >> time >> speed >> centre;
        std::getline(fields >> std::ws, text);
        if (speed == "fast" && text == "CQ CQ DE MTHELL RYRY 73 K") {
            hell++;
            EXPECT_NEAR(std::stod(centre), 950, 5) << line;
        } else if (speed == "cw" && text == "DE MTHELL") {
            cw++;
            EXPECT_NEAR(std::stod(centre), 850, 5) << line;
        } else {
            ADD_FAILURE() << "not what the demo sends: " << line;
        }
    }
    EXPECT_EQ(hell, 20) << transcript;
    EXPECT_EQ(cw, 20) << transcript;
    std::string trace = read_file(dir + "/trace.txt");
    std::size_t watches = 0;
    for (std::size_t at = trace.find(" watch MTHELL"); at != std::string::npos;
         at = trace.find(" watch MTHELL", at + 1))
        watches++;
    EXPECT_EQ(watches, 40u);
}

struct RefusedDemo {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};
void PrintTo(const RefusedDemo &c, std::ostream *os) {
    *os << c.name;
}

class RefusedDemoLines : public ::testing::TestWithParam<RefusedDemo> {};

TEST_P(RefusedDemoLines, StatusTwoAndNothingMade) {
    std::string dir = temp_dir();
    RunResult run = run_mthell(GetParam().args, dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists(dir + "/mthell-demo"));
}

INSTANTIATE_TEST_SUITE_P(
    Demo, RefusedDemoLines,
    ::testing::Values(
        RefusedDemo{
            "own_keys", {"--demo", "--display", "headless", "--keys", "-"}, "--rx demo --keys"},
        RefusedDemo{"own_input", {"--demo", "--display", "headless", "--rx", "x.wav"}, "--rx"},
        RefusedDemo{
            "start_time_on_the_real_clock",
            {"--demo", "--display", "headless", "--clock", "real", "--start-time", "10:00:00"},
            "real clock"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
