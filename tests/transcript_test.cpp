// The transcript and the watch: the lines of received MT-Hell as the station writes them
// (their format, time and order), the ring that carries the real clock's samples to the
// reader, the watched texts, and whole runs of the real binary on the virtual clock that read
// back the program's own transmissions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/host/reading/sample_ring.h"
#include "platform/host/reading/transcript_output.h"
#include "platform/host/reading/watch.h"
#include "receive_support.h"
#include "support.h"

using host::reading::Line;
using host::reading::SampleRing;
using host::reading::Speed;
using host::reading::Watches;
using receive_support::read_wav;
using testing_support::file_exists;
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

} // namespace
