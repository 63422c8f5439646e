// Runs that go on without a keyboard: the key script's hold, and the orderly stop by
// SIGTERM, SIGINT or SIGHUP (the screen left as by Esc, then the menu's exit). Hold runs
// on the virtual clock; the Unattended tests run the real binary on the real clock and
// stops it by signal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "receive_support.h"
#include "support.h"

using namespace receive_support;
using testing_support::Child;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::run_script;
using testing_support::RunResult;
using testing_support::spawn_mthell;
using testing_support::temp_dir;
using testing_support::wait_child;
using testing_support::write_file;

namespace {

std::vector<std::string> trace_events(const std::string &path) {
    std::vector<std::string> events;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        std::size_t blank = line.find(' ');
        if (blank != std::string::npos) events.push_back(line.substr(blank + 1));
    }
    return events;
}

bool has_event(const std::vector<std::string> &events, const std::string &event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

// A WAV file whose header counts every sample that follows it: finished, not cut short.
::testing::AssertionResult finished_wav(const std::string &path, double min_seconds) {
    std::string bytes = read_file(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 4, "WAVE"))
        return ::testing::AssertionFailure() << path << " is not a WAV file";
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) |
               std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
    };
    if (u32(4) != bytes.size() - 8) return ::testing::AssertionFailure() << "RIFF size is stale";
    int rate = 0;
    std::vector<std::int16_t> samples = read_wav(path, rate);
    if (rate <= 0 || samples.size() < std::size_t(min_seconds * rate))
        return ::testing::AssertionFailure() << samples.size() << " samples at " << rate;
    return ::testing::AssertionSuccess();
}

std::string station(const Settings &settings = Settings{}) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", settings.text());
    return dir;
}

TEST(Hold, VirtualRunEndsInOrderWhenItsInputIsUsedUp) {
    std::string dir = station();
    write_wav(dir + "/rx.wav", 5000, tone(5000, 130, 1000, 8000));
    // U (the scan direction) reaches the file only when the waterfall is left.
    RunResult r =
        run_script(dir, "line 2\nkey U\nhold\n",
                   {"--rx", "rx.wav", "--trace", "trace.txt", "--grab", "1", "--png-dir", "grabs"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> events = trace_events(dir + "/trace.txt");
    auto end = std::find(events.begin(), events.end(), "hold-end rx-end");
    ASSERT_NE(end, events.end());
    EXPECT_TRUE(std::find(events.begin(), end, "rx-end") != end);
    EXPECT_EQ(events.back(), "exit 0");
    EXPECT_EQ(Settings::parse(read_file(dir + "/DEFAULT.TXT")).dispupdown, 1);
    EXPECT_NE(r.out.find("Enter n <ret> :7"), std::string::npos) << r.out; // the menu's exit
    // A recording turned into its grabs offline.
    EXPECT_TRUE(file_exists(dir + "/grabs/grab-19700101T0001Z.png"));
    EXPECT_TRUE(file_exists(dir + "/grabs/grab-19700101T0002Z.png"));
    EXPECT_TRUE(file_exists(dir + "/grabs/latest.png"));
}

TEST(Hold, WhereNothingCanHappenTheRunEndsAndNothingMayFollowIt) {
    std::string dir = station();
    RunResult idle = run_script(dir, "hold\n", {"--trace", "trace.txt"});
    EXPECT_EQ(idle.status, 0) << idle.err;
    EXPECT_TRUE(has_event(trace_events(dir + "/trace.txt"), "hold-end idle"));

    RunResult after = run_script(dir, "line 2\nhold\nline 7\n");
    EXPECT_EQ(after.status, 2);
    EXPECT_NE(after.err.find("line 3: the script ends at the hold on line 2"), std::string::npos)
        << after.err;
}

// A stop signal that comes while the program is still being loaded (here from a library's
// constructor) waits for the run's watcher: the run stops in order, not by the signal.
TEST(Hold, StopSignalWhileTheProgramLoadsStopsTheRunInOrder) {
    std::string dir = station();
    write_wav(dir + "/rx.wav", 5000, tone(5000, 5, 1000, 8000));
    write_file(dir + "/keys.txt", "line 2\nhold\n");
    const char *asan = std::getenv("ASAN_OPTIONS");
    Child run = spawn_mthell(
        {"--display", "headless", "--clock", "virtual", "--keys", "keys.txt", "--rx", "rx.wav",
         "--trace", "trace.txt"},
        dir,
        {std::string("LD_PRELOAD=") + MTHELL_EARLY_HUP,
         // the sanitizers' runtime, when there is one, may come second
         std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
    int status = wait_child(run, 30);
    if (status < 0) testing_support::stop_child(run);
    ASSERT_EQ(status, 0) << read_file(dir + "/err.txt");
    std::vector<std::string> events = trace_events(dir + "/trace.txt");
    EXPECT_TRUE(has_event(events, "signal HUP"));
    EXPECT_FALSE(has_event(events, "hold-end rx-end")) << "the stop came from the input's end";
    EXPECT_EQ(events.back(), "exit 0");
}

// A held transmit screen on the virtual clock: once what was typed is sent and played out,
// nothing is left that could change what the run does, and it stops in order. The same keys
// left by Esc half a minute later give the reference: the held run played all of it.
struct HeldCase {
    const char *name;
    std::string keys; // typed before the hold
    std::vector<std::string> args;
    bool idle_after;   // what the screen sends at rest is the idle columns' silence
    const char *leave; // the reference's keys that leave the screen, its text all sent
};

void PrintTo(const HeldCase &c, std::ostream *os) {
    *os << c.name;
}

class HeldTransmit : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldTransmit, EndsOnceWhatWasTypedIsPlayedOut) {
    const HeldCase &c = GetParam();
    std::string dir = station();
    write_wav(dir + "/rx.wav", 5000, tone(5000, 20, 1000, 8000));
    std::vector<std::string> args = {"--tx", "held.wav", "--trace", "trace.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult held = run_script(dir, c.keys + "hold\n", args);
    ASSERT_EQ(held.status, 0) << held.err;
    std::vector<std::string> events = trace_events(dir + "/trace.txt");
    auto end = std::find(events.begin(), events.end(), "hold-end idle");
    ASSERT_NE(end, events.end());
    EXPECT_TRUE(std::find(end, events.end(), "playback-stop") != events.end());
    EXPECT_EQ(events.back(), "exit 0");
    EXPECT_TRUE(finished_wav(dir + "/held.wav", 0.5));

    args = {"--tx", "reference.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult reference = run_script(dir, c.keys + c.leave + "wait text\nline 7\n", args);
    ASSERT_EQ(reference.status, 0) << reference.err;
    int rate = 0;
    std::vector<std::int16_t> a = read_wav(dir + "/held.wav", rate);
    std::vector<std::int16_t> b = read_wav(dir + "/reference.wav", rate);
    ASSERT_LT(a.size(), b.size());
    // The last two blocks the held run played come after its stop's Esc: idle columns, which
    // the reference sends there too unless the screen sent something else at rest.
    std::size_t same = c.idle_after ? a.size() : a.size() - std::min<std::size_t>(a.size(), 8192);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + std::ptrdiff_t(same), b.begin()));
    if (c.idle_after) {
        auto sent = std::find_if(b.begin() + a.size(), b.end(), [](std::int16_t v) { return v; });
        EXPECT_EQ(sent, b.end()) << "cut short at sample " << a.size()
                                 << " of a signal going on to " << (sent - b.begin());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hold, HeldTransmit,
    ::testing::Values(
        HeldCase{"fast_with_nothing_typed", "line 5\n", {}, true, "wait 5\nkey Esc\n"},
        HeldCase{"fast_with_text_pending",
                 "line 5\ntext cq cq de w1abc\n",
                 {},
                 true,
                 "wait 30\nkey Esc\n"},
        HeldCase{"slow_with_text_pending", "line 6\ntext cq k\n", {}, true, "wait 40\nkey Esc\n"},
        // An rx file is no input while nothing captures it.
        HeldCase{"rx_file_left_unread",
                 "line 5\ntext cq\n",
                 {"--rx", "rx.wav"},
                 true,
                 "wait 10\nkey Esc\n"},
        // The test signal goes on for ever, the same; Esc leaves it, a second the screen.
        HeldCase{"tune_up", "line 5\nkey F3\n", {}, false, "wait 5\nkey Esc\nwait 1\nkey Esc\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Hold, AReceiveScreenWithoutAnRxInputEndsInOrder) {
    std::string dir = station();
    RunResult r = run_script(dir, "line 2\nkey U\nhold\n", {"--trace", "trace.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_event(trace_events(dir + "/trace.txt"), "hold-end idle"));
    EXPECT_EQ(Settings::parse(read_file(dir + "/DEFAULT.TXT")).dispupdown, 1); // saved at Esc
}

// A wait for the rx input's end holds the script while the input is read, to its end; one
// that nothing can meet any more ends the run, said.
TEST(RxEndWait, LastInTheScriptItWaitsForTheWholeInput) {
    std::string dir = station();
    write_wav(dir + "/rx.wav", 5000, tone(5000, 30, 1000, 8000));
    RunResult r =
        run_script(dir, "line 2\nwait rx-end\n", {"--rx", "rx.wav", "--trace", "trace.txt"});
    EXPECT_EQ(r.status, 3) << r.err; // the script is used up after it
    std::vector<std::string> events = trace_events(dir + "/trace.txt");
    EXPECT_TRUE(has_event(events, "rx-end"));
}

TEST(RxEndWait, OnATransmitScreenItCanNeverEnd) {
    std::string dir = station();
    write_wav(dir + "/rx.wav", 5000, tone(5000, 20, 1000, 8000));
    RunResult r = run_script(dir, "line 5\nwait rx-end\nkey Esc\nline 7\n",
                             {"--rx", "rx.wav", "--tx", "tx.wav"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("mthell: key script line 2: \"wait rx-end\" can never end: nothing reads "
                         "the rx input any more"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(finished_wav(dir + "/tx.wav", 0.3));
}

// Waits (real time) until the trace holds the event.
bool wait_for_event(const std::string &trace, const std::string &event, double seconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_event(trace_events(trace), event)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Each signal stops a held run on one of the screens that go on without keys.
struct SignalCase {
    int signal;
    const char *name;
    const char *script;
    const char *started; // the trace's event once the screen runs
    bool waterfall;      // the screen whose Esc saves settings
};

class SignalStop : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalStop, StopsAHeldScreenInOrder) {
    const SignalCase &c = GetParam();
    std::string dir = station();
    write_wav(dir + "/rx.wav", 5000, tone(5000, 120, 1000, 8000));
    write_file(dir + "/keys.txt", c.script);
    Child run =
        spawn_mthell({"--display", "headless", "--keys", "keys.txt", "--rx", "rx.wav", "--record",
                      "rec.wav", "--tx", "tx.wav", "--speaker", "none", "--trace", "trace.txt"},
                     dir);
    ASSERT_TRUE(wait_for_event(dir + "/trace.txt", c.started, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(run.pid, c.signal);
    int status = wait_child(run, 30);
    if (status < 0) kill(run.pid, SIGKILL);
    ASSERT_EQ(status, 0) << read_file(dir + "/err.txt");
    std::vector<std::string> events = trace_events(dir + "/trace.txt");
    auto signal = std::find(events.begin(), events.end(), std::string("signal ") + c.name);
    ASSERT_NE(signal, events.end());
    EXPECT_EQ(events.back(), "exit 0");
    EXPECT_EQ(std::count(events.begin(), events.end(), std::string("signal ") + c.name), 1);
    bool receiving = std::string(c.started) == "graphics-on";
    EXPECT_TRUE(std::find(signal, events.end(), receiving ? "graphics-off" : "playback-stop") !=
                events.end());
    EXPECT_TRUE(finished_wav(dir + (receiving ? "/rec.wav" : "/tx.wav"), 1.0));
    if (c.waterfall) { // saved at its Esc
        EXPECT_EQ(Settings::parse(read_file(dir + "/DEFAULT.TXT")).dispupdown, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Unattended, SignalStop,
    ::testing::Values(
        // U (the scan direction) reaches the file only when the waterfall is left.
        SignalCase{SIGTERM, "TERM", "line 2\nkey U\nhold\n", "graphics-on", true},
        // The Fast screen reads every key that is ready before each character it sends, and
        // the scope drops every key until its sweep ends: each gets its Esc all the same.
        SignalCase{SIGINT, "INT", "line 5\ntext cq cq cq\nhold\n", "playback-start 11025", false},
        SignalCase{SIGHUP, "HUP", "line 1\nhold\n", "graphics-on", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The CW identification runs its ten seconds to the end without looking at the keyboard,
// so the first signal's stop waits for it; a second one ends the run at once.
TEST(Unattended, SecondSignalDuringTheStopEndsTheRunAtOnce) {
    Settings settings;
    settings.callsign = "W1ABC/DEF";
    std::string dir = station(settings);
    write_file(dir + "/keys.txt", "line 4\nhold\n");
    Child run =
        spawn_mthell({"--display", "headless", "--keys", "keys.txt", "--clock", "real", "--rx",
                      "demo", "--tx", "tx.wav", "--speaker", "none", "--trace", "trace.txt"},
                     dir);
    ASSERT_TRUE(wait_for_event(dir + "/trace.txt", "playback-start 11025", 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(run.pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    kill(run.pid, SIGTERM);
    int status = wait_child(run, 30);
    if (status < 0) kill(run.pid, SIGKILL);
    ASSERT_EQ(status, 0) << read_file(dir + "/err.txt");
    std::vector<std::string> events = trace_events(dir + "/trace.txt");
    EXPECT_EQ(std::count(events.begin(), events.end(), "signal TERM"), 2);
    EXPECT_EQ(events.back(), "exit 0");
    // Cut short, and finished: its header counts what was played.
    EXPECT_TRUE(finished_wav(dir + "/tx.wav", 1.0));
    int rate = 0;
    EXPECT_LT(read_wav(dir + "/tx.wav", rate).size(), std::size_t(9 * 11025));
}

} // namespace
