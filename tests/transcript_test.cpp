// The transcript and the watch: the lines of received MT-Hell and CW as the station writes them
// (their format, time and order), the ring that carries the real clock's samples to the
// reader, the watched texts, and whole runs of the real binary on the virtual clock that read
// back the program's own transmissions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sstream>

#include "platform/host/reading/capture_reading.h"
#include "platform/host/reading/sample_ring.h"
#include "platform/host/reading/transcript_output.h"
#include "platform/host/reading/watch.h"
#include "receive_support.h"
#include "support.h"

using host::reading::SampleRing;
using host::reading::Watches;
using reader::Line;
using reader::Speed;
using receive_support::read_wav;
using testing_support::file_exists;
using testing_support::lines_of;
using testing_support::read_file;
using testing_support::run_script;
using testing_support::RunResult;
using testing_support::temp_dir;
using testing_support::write_file;

namespace {

constexpr std::int64_t ns = 1'000'000'000;
constexpr std::int64_t dec22 = 1797897600; // 2026-12-22T00:00:00Z

TEST(TranscriptLine, TimeSpeedCentreAndText) {
    struct Case {
        std::int64_t start_ns; // the capture's start
        std::int64_t first_sample;
        int rate;
        Line line;
        const char *want;
    } cases[] = {
        {(dec22 + 7 * 3600 + 31 * 60) * ns,
         25000,
         5000,
         {25000, Speed::fast, 1000.2, "CQ CQ DE G4ABC"},
         "2026-12-22T07:31:05Z fast 1000 CQ CQ DE G4ABC"},
        // The second the first column falls in: 0.9 s after the start plus 0.2 s is the next.
        {dec22 * ns + 900'000'000,
         1000,
         5000,
         {1000, Speed::slow, 869.5, "E"},
         "2026-12-22T00:00:01Z slow 870 E"},
        {dec22 * ns + 700'000'000,
         1000,
         5000,
         {1000, Speed::fast, 949.49, "HI"},
         "2026-12-22T00:00:00Z fast 949 HI"},
        // A day of capture at 44100 a second, and one sample short of a whole second.
        {dec22 * ns,
         86400LL * 44100,
         44100,
         {0, Speed::fast, 950, "K"},
         "2026-12-23T00:00:00Z fast 950 K"},
        {dec22 * ns, 44099, 44100, {0, Speed::fast, 950, "?"}, "2026-12-22T00:00:00Z fast 950 ?"},
        // CW: its speed is cw, its centre its tone.
        {(dec22 + 7 * 3600 + 31 * 60) * ns,
         175000,
         5000,
         {175000, Speed::cw, 849.6, "DE MTHELL"},
         "2026-12-22T07:31:35Z cw 850 DE MTHELL"},
    };
    for (const Case &c : cases) {
        std::int64_t t = host::reading::sample_utc_seconds(c.start_ns, c.first_sample, c.rate);
        EXPECT_EQ(host::reading::transcript_line(t, c.line), c.want);
    }
}

TEST(Watches, FoundWithoutRegardToCaseInTheOrderGiven) {
    Watches watches({"g4abc", "CQ", "de G4", "G4ABD"});
    struct Case {
        const char *text;
        std::vector<std::string> found;
    } cases[] = {
        {"CQ CQ DE G4ABC", {"G4ABC", "CQ", "DE G4"}},
        {"G4AB", {}},
        {"QRZ G4ABD", {"G4ABD"}},
        {"cq", {"CQ"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(watches.found_in(c.text), c.found) << c.text;
    EXPECT_TRUE(Watches().empty());
    EXPECT_TRUE(Watches().found_in("G4ABC").empty());
}

// What a ring's reader is handed, one word an event.
struct Events : SampleRing::Handler {
    std::vector<std::string> seen;
    void started(int rate, std::int64_t utc_ns) override {
        seen.push_back("start " + std::to_string(rate) + " " + std::to_string(utc_ns));
    }
    void stopped() override { seen.push_back("stop"); }
    void read(const std::int16_t *s, std::size_t n) override {
        for (std::size_t i = 0; i < n; i++)
            seen.push_back(std::to_string(s[i]));
    }
    void lost(std::int64_t n) override { seen.push_back("lost " + std::to_string(n)); }
};

std::vector<std::int16_t> counting(int from, int n) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++)
        s[std::size_t(i)] = std::int16_t(from + i);
    return s;
}

TEST(SampleRing, CarriesStartsSamplesAndStopsInOrder) {
    SampleRing ring(64);
    Events events;
    // A time past 32 bits, and samples at both ends of their range.
    ring.start(5000, 0x123456789ALL);
    std::int16_t s[] = {-32768, -1, 0, 32767};
    ring.samples(s, 4);
    ring.stop();
    ring.start(8000, 5);
    ring.drain(events);
    ring.samples(s + 1, 1);
    ring.drain(events);
    EXPECT_EQ(events.seen, (std::vector<std::string>{"start 5000 78187493530", "-32768", "-1", "0",
                                                     "32767", "stop", "start 8000 5", "-1"}));
}

// The writer never waits for samples: what finds no room is dropped, and the reader learns
// where and how many, once room is made.
TEST(SampleRing, SamplesWithoutRoomLeaveAGapInTheirPlace) {
    SampleRing ring(64);
    Events events;
    ring.start(5000, 0);
    auto first = counting(0, 50), dropped = counting(100, 20), more = counting(200, 3);
    ring.samples(first.data(), first.size());
    ring.samples(dropped.data(), dropped.size()); // no room: the first 50 still wait
    ring.samples(dropped.data(), 11);
    ring.drain(events);
    ring.samples(more.data(), more.size());
    ring.stop();
    ring.drain(events);
    std::vector<std::string> want = {"start 5000 0"};
    for (int i = 0; i < 50; i++)
        want.push_back(std::to_string(i));
    want.insert(want.end(), {"lost 31", "200", "201", "202", "stop"});
    EXPECT_EQ(events.seen, want);
}

TEST(SampleRing, AGapAtTheEndOfACaptureIsToldBeforeItsStop) {
    SampleRing ring(16);
    Events events;
    ring.start(5000, 0);
    auto many = counting(0, 40);
    ring.samples(many.data(), many.size());
    ring.stop();
    ring.start(5000, 7); // a new capture owes nothing to the last one's loss
    ring.samples(many.data(), 1);
    ring.drain(events);
    EXPECT_EQ(events.seen,
              (std::vector<std::string>{"start 5000 0", "lost 40", "stop", "start 5000 7", "0"}));
}

// ---- Whole runs.

// The settings of a station with the call sign G4ABC.
const char *defaults = "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4ABC\n1\n0\n";
const char *receive_script = "line 2\nwait rx-end\nkey Esc\nline 7\n";
const std::vector<std::string> at_dawn = {"--start-time", "2026-12-22T07:31:00", "--utc"};

// A directory holding out.wav: what a key script sent from the main menu.
std::string transmission(const std::string &script) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", defaults);
    auto run = run_script(dir, script + "line 7\n", {"--tx", "out.wav"});
    EXPECT_EQ(run.status, 0) << run.err;
    return dir;
}

// Text typed on a transmit screen ("5" Fast, "6" Slow) and sent, with some seconds of idle
// columns after it.
std::string typed(const std::string &entry, const std::string &text, int seconds) {
    return "line " + entry + "\ntext " + text + "\nwait " + std::to_string(seconds) + "\nkey Esc\n";
}

std::string transmission(const std::string &entry, const std::string &text, int seconds) {
    return transmission(typed(entry, text, seconds));
}

// The CW identification, menu entry 4: "DE G4ABC" at 850 Hz.
const char *identification = "line 4\n";

RunResult receive(const std::string &dir, const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"--rx", "out.wav"};
    args.insert(args.end(), at_dawn.begin(), at_dawn.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return run_script(dir, receive_script, args);
}

// The seconds after the run's start of the transmission's first tone: the receiving run's
// capture starts with the run.
double first_tone_seconds(const std::string &dir) {
    int rate = 0;
    auto wav = read_wav(dir + "/out.wav", rate);
    auto at = std::find_if(wav.begin(), wav.end(), [](std::int16_t s) { return s != 0; });
    return double(at - wav.begin()) / rate;
}

struct Parsed {
    int seconds = -1; // after 07:31:00 (the runs start on 2026-12-22 at 07:31:00)
    std::string speed, text;
    int centre = 0;
};

Parsed parse(const std::string &line) {
    Parsed p;
    unsigned h, m, s;
    char speed[8] = {};
    int used = 0;
    if (std::sscanf(line.c_str(), "%*4u-%*2u-%*2uT%2u:%2u:%2uZ %7s %d %n", &h, &m, &s, speed,
                    &p.centre, &used) != 5)
        return p;
    p.seconds = int(h * 3600 + m * 60 + s) - (7 * 3600 + 31 * 60);
    p.speed = speed;
    p.text = line.substr(std::size_t(used));
    return p;
}

// The line's time is the second its first column falls in: the first tone's, give or take
// the ramp and a column.
void expect_time_of(const Parsed &p, double first_tone) {
    EXPECT_LE(p.seconds, first_tone + 0.15);
    EXPECT_GT(p.seconds + 1, first_tone - 0.15);
}

// Text typed on a transmit screen comes back, whole, in one line at the transmitter's speed
// and centre (its tones are 0.045 % high at Fast: 950.4 Hz), timed by its first tone; so does
// the CW identification, as CW at its tone.
TEST(TranscriptRun, ReadsBackItsOwnTransmissions) {
    struct Case {
        std::string script;
        const char *read, *speed;
        int centre;
    };
    const Case cases[] = {
        {typed("5", "cq cq de g4abc", 12), "CQ CQ DE G4ABC", "fast", 950},
        {typed("6", "cq", 20), "CQ", "slow", 870},
        {identification, "DE G4ABC", "cw", 850},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        std::string dir = transmission(c.script);
        auto run = receive(dir, {"--transcript", "t.txt"});
        ASSERT_EQ(run.status, 0) << run.err;
        auto lines = lines_of(read_file(dir + "/t.txt"));
        // The MT-Hell search also takes the clean identification's faint products, 90 dB
        // under its tone, for a Fast comb; of the identification only its CW is held here.
        if (std::string(c.speed) == "cw")
            std::erase_if(lines, [](const std::string &l) { return parse(l).speed != "cw"; });
        ASSERT_EQ(lines.size(), 1u) << read_file(dir + "/t.txt");
        Parsed p = parse(lines[0]);
        EXPECT_EQ(p.text, c.read) << lines[0];
        EXPECT_EQ(p.speed, c.speed);
        EXPECT_NEAR(p.centre, c.centre, std::string(c.speed) == "cw" ? 0 : 1);
        expect_time_of(p, first_tone_seconds(dir));
    }
}

// The log is appended to: after a whole last line the new lines follow it; after a line cut
// short (a full disk in an earlier run) a newline comes first, so that no line is glued onto
// the fragment.
TEST(TranscriptRun, AppendsWholeLinesAfterTheLogsLastLine) {
    std::string dir = transmission("5", "cq cq de g4abc", 12);
    const std::string whole = "2026-12-22T07:30:01Z cw 850 DE G3XYZ\n";
    const std::string cut = "2026-12-22T07:30:21Z fast 951 ";
    for (const std::string &old : {whole, whole + cut}) {
        write_file(dir + "/t.txt", old);
        auto run = receive(dir, {"--transcript", "t.txt"});
        ASSERT_EQ(run.status, 0) << run.err;
        std::string log = read_file(dir + "/t.txt");
        std::string kept = old.back() == '\n' ? old : old + "\n";
        ASSERT_EQ(log.compare(0, kept.size(), kept), 0) << log;
        auto lines = lines_of(log.substr(kept.size()));
        ASSERT_EQ(lines.size(), 1u) << log;
        EXPECT_EQ(parse(lines[0]).text, "CQ CQ DE G4ABC") << log;
        EXPECT_EQ(log.back(), '\n');
    }
}

// Leaving the waterfall stops the capture: the line in progress ends there and is written,
// and the next capture reads afresh, its lines timed from its own start.
TEST(TranscriptRun, EachCaptureIsReadOnItsOwn) {
    std::string dir = transmission("5", "cq cq de g4abc", 12);
    auto run = run_script(dir, "line 2\nwait 4\nkey Esc\nline 2\nwait rx-end\nkey Esc\nline 7\n",
                          {"--rx", "out.wav", "--transcript", "t.txt", "--start-time",
                           "2026-12-22T07:31:00", "--utc"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = lines_of(read_file(dir + "/t.txt"));
    ASSERT_EQ(lines.size(), 2u) << read_file(dir + "/t.txt");
    Parsed first = parse(lines[0]), second = parse(lines[1]);
    EXPECT_EQ(first.text, "CQ CQ");
    expect_time_of(first, first_tone_seconds(dir));
    // The second capture starts a little after 4 s, in the space before DE.
    EXPECT_EQ(second.text, "DE G4ABC");
    EXPECT_EQ(second.seconds, 4);
}

// Samples lost on the way to the reader (the real clock's ring was full) end its line where
// they were lost; the next reader's lines are timed as if they had been read.
TEST(CaptureReading, ALostStretchEndsTheLineAndTimesTheNextPastIt) {
    std::string dir = transmission("5", "cq cq de g4abc", 12);
    ASSERT_EQ(run_script(dir, receive_script, {"--rx", "out.wav", "--record", "rec.wav"}).status,
              0);
    int rate = 0;
    auto captured = read_wav(dir + "/rec.wav", rate);
    ASSERT_EQ(rate, 5000);
    host::reading::TranscriptOutput output;
    std::string error;
    ASSERT_TRUE(output.open(dir + "/t.txt", Watches(), error)) << error;
    host::reading::CaptureReading reading(output);
    // Cut in the space between CQ CQ and DE; the rest comes 10 s later, after two losses.
    const std::size_t cut = 20448;
    testing::internal::CaptureStderr();
    reading.started(5000, dec22 * ns);
    reading.read(captured.data(), cut);
    reading.lost(20000);
    reading.lost(30000);
    reading.read(captured.data() + cut, captured.size() - cut);
    reading.stopped();
    std::string err = testing::internal::GetCapturedStderr();
    output.close();
    EXPECT_EQ(read_file(dir + "/t.txt"), "2026-12-22T00:00:00Z fast 950 CQ CQ\n"
                                         "2026-12-22T00:00:14Z fast 950 DE G4ABC\n");
    EXPECT_EQ(err, "mthell: --transcript: the reader fell behind the capture and 20000 samples "
                   "went unread; it goes on after them\n");
}

// On the real clock the reader has a thread of its own: the same line, at the host's time.
TEST(RealClockTranscript, ReadsTheSameLineAtTheHostsTime) {
    std::string dir = transmission("5", "cq de g4abc", 8);
    std::int64_t before = std::int64_t(std::time(nullptr));
    auto run = testing_support::run_mthell({"--display", "headless", "--clock", "real", "--keys",
                                            "-", "--rx", "out.wav", "--tx", "none.wav",
                                            "--transcript", "t.txt"},
                                           dir, receive_script);
    std::int64_t after = std::int64_t(std::time(nullptr));
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = lines_of(read_file(dir + "/t.txt"));
    ASSERT_EQ(lines.size(), 1u) << read_file(dir + "/t.txt");
    // The transmitter's tones are 0.045 % high: its middle one is 950.4 Hz.
    Parsed p = parse(lines[0]);
    EXPECT_EQ(p.speed, "fast");
    EXPECT_NEAR(p.centre, 950, 1);
    EXPECT_EQ(p.text, "CQ DE G4ABC");
    std::tm parts{};
    ASSERT_NE(strptime(lines[0].c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts), nullptr) << lines[0];
    std::int64_t at = std::int64_t(timegm(&parts));
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
}

// A log kept across runs: a second run adds its line after the first's, the same line, as
// the same run gives the same transcript.
TEST(TranscriptRun, IsAppendedToAndTheSameRunWritesTheSameLine) {
    std::string dir = transmission("5", "cq de g4abc", 10);
    write_file(dir + "/t.txt", "kept\n");
    for (int run = 0; run < 2; run++)
        ASSERT_EQ(receive(dir, {"--transcript", "t.txt"}).status, 0);
    auto lines = lines_of(read_file(dir + "/t.txt"));
    ASSERT_EQ(lines.size(), 3u) << read_file(dir + "/t.txt");
    EXPECT_EQ(lines[0], "kept");
    EXPECT_EQ(parse(lines[1]).text, "CQ DE G4ABC");
    EXPECT_EQ(lines[1], lines[2]);
}

TEST(TranscriptRun, TellsOfTheWatchedTextsItReceives) {
    for (const std::string &script :
         {typed("5", "cq cq de g4abc", 12), std::string(identification)}) {
        SCOPED_TRACE(script);
        std::string dir = transmission(script);
        auto run = receive(dir, {"--transcript", "t.txt", "--watch", "g4abc", "--watch", "G4ABD",
                                 "--trace", "trace.txt"});
        ASSERT_EQ(run.status, 0) << run.err;
        auto lines = lines_of(read_file(dir + "/t.txt"));
        auto with_call = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
            return l.find("G4ABC") != std::string::npos;
        });
        ASSERT_NE(with_call, lines.end()) << read_file(dir + "/t.txt");
        const std::string &line = *with_call;
        EXPECT_NE(run.err.find("mthell: watch G4ABC: " + line + "\n"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("G4ABD"), std::string::npos) << run.err;
        std::string trace = read_file(dir + "/trace.txt");
        EXPECT_NE(trace.find(" watch G4ABC\n"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("G4ABD"), std::string::npos) << trace;
    }
}

// A watch needs the reader but not the file: the text is read and watched, written nowhere.
TEST(TranscriptRun, WatchesWithoutATranscript) {
    std::string dir = transmission("5", "cq cq de g4abc", 12);
    auto run = receive(dir, {"--watch", "DE G4ABC"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("mthell: watch DE G4ABC: 2026-12-22T07:31:"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" fast "), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("2026-12-22"), std::string::npos) << run.out;
}

// Standard output holds the transcript alone; the console's copy goes to standard error.
TEST(TranscriptRun, OnStandardOutputWithTheConsoleOnStandardError) {
    std::string dir = transmission("5", "cq de g4abc", 10);
    auto run = receive(dir, {"--transcript", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(parse(lines[0]).text, "CQ DE G4ABC");
    EXPECT_NE(run.err.find("7. Exit Program."), std::string::npos) << run.err;
}

// A write that fails is said once, the run goes on to its end, and it ends with status 4.
TEST(TranscriptRun, AWriteThatFailsIsToldAndTheRunGoesOn) {
    std::string dir = transmission("5", "cq cq de g4abc", 12);
    auto run = receive(dir, {"--transcript", "/dev/full", "--trace", "trace.txt"});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.err.find("mthell: --transcript /dev/full: cannot write it: No space left on "
                           "device; the rest is not written\n"),
              std::string::npos)
        << run.err;
    std::string trace = read_file(dir + "/trace.txt");
    EXPECT_NE(trace.find(" capture-stop\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" exit 4\n"), std::string::npos) << trace;
}

TEST(TranscriptRun, RefusedCommandLines) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", defaults);
    write_file(dir + "/in.wav", "");
    write_file(dir + "/keys.txt", "line 7\n");
    struct Case {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--rx", "in.wav", "--transcript", "in.wav"},
         "--transcript in.wav is the file --rx reads; it is left as it is"},
        {{"--rx", "in.wav", "--transcript", "./in.wav"},
         "--transcript ./in.wav is the file --rx reads"},
        {{"--transcript", "keys.txt"}, "--transcript keys.txt is the file --keys reads"},
        {{"--tx", "o.wav", "--transcript", "o.wav"},
         "--tx and --transcript name the same file o.wav"},
        {{"--record", "r.wav", "--transcript", "r.wav"},
         "--record and --transcript name the same file r.wav"},
        {{"--trace", "t.txt", "--transcript", "t.txt"},
         "--trace and --transcript name the same file t.txt"},
        {{"--tx", "-", "--transcript", "-"},
         "--tx - and --transcript - cannot both write standard output"},
        {{"--transcript", "-", "--json", "-"},
         "--transcript - and --json - cannot both write standard output"},
        {{"--trace", "e.jsonl", "--json", "./e.jsonl"},
         "--trace and --json name the same file ./e.jsonl"},
        {{"--json", "keys.txt"}, "--json keys.txt is the file --keys reads"},
        {{"--json", "no/such/dir/e.jsonl"},
         "cannot write --json no/such/dir/e.jsonl: No such file or directory"},
        {{"--spots", "7300"}, "--spots spots calls at their radio frequency: give the dial"},
        {{"--mqtt-queue", "10"}, "--mqtt-queue bounds the queue of --mqtt URL"},
        {{"--watch", ""}, "--watch: must not be empty"},
        {{"--watch", "A", "B"}, "The following argument was not expected: B"},
        {{"--transcript", "no/such/dir/t.txt"},
         "cannot write --transcript no/such/dir/t.txt: No such file or directory"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--display", "headless", "--clock",
                                         "virtual",   "--keys",   "keys.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = testing_support::run_mthell(args, dir);
        EXPECT_EQ(run.status, 2) << c.says;
        EXPECT_NE(run.err.find(std::string("mthell: ") + c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_EQ(read_file(dir + "/in.wav"), "");
    EXPECT_EQ(read_file(dir + "/keys.txt"), "line 7\n");
    EXPECT_FALSE(file_exists(dir + "/o.wav"));
    EXPECT_FALSE(file_exists(dir + "/r.wav"));
}

} // namespace
