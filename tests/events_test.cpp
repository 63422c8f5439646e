// The station's events for other programs as JSON lines: the call signs found in a line,
// the events' times, and what the real program writes with --json.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/host/outputs/calls.h"
#include "platform/host/outputs/sink.h"
#include "receive_support.h"
#include "support.h"

using namespace receive_support;
using namespace testing_support;
using Json = nlohmann::json;

namespace {

TEST(Calls, FoundByTheirShapeAndAfterDe) {
    struct Case {
        const char *text;
        std::vector<std::string> calls;
    } cases[] = {
        {"CQ CQ DE G4ABC G4ABC K", {"G4ABC"}},
        {"OK1XYZ DE 2E0ABC 599 TNX", {"OK1XYZ", "2E0ABC"}},
        {"9A1AA 3DA0XY W1AW K1A", {"9A1AA", "3DA0XY", "W1AW", "K1A"}},
        {"DL/G4ABC G4ABC/P G4ABC/QRP PA/G4ABC/M",
         {"DL/G4ABC", "G4ABC/P", "G4ABC/QRP", "PA/G4ABC/M"}},
        // Reports, numbers, bands and words are no calls.
        {"599 73 88 20M 40M RYRY QSO TNX FER 5NN", {}},
        // Nor are parts too long beside a call, two calls in one word, or a text not read.
        {"G4ABC/PORTABLE G4ABC/OK1XYZ G4?BC /P G4ABC/", {}},
        // The sender's call after DE, whatever its shape; not a number, not a '?'.
        {"CQ CQ DE MTHELL RYRY 73 K", {"MTHELL"}},
        {"DE MTHELL", {"MTHELL"}},
        {"DE 599 DE M?HELL DE", {}},
        // Each once, in the order they first appear.
        {"G4ABC DE OK1XYZ G4ABC OK1XYZ", {"G4ABC", "OK1XYZ"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host::outputs::calls_in(c.text), c.calls) << c.text;
    EXPECT_TRUE(host::outputs::is_cq("CQ CQ DE G4ABC K"));
    EXPECT_TRUE(host::outputs::is_cq("G4ABC CQ"));
    EXPECT_FALSE(host::outputs::is_cq("CQCQ DE G4ABC"));
    EXPECT_FALSE(host::outputs::is_cq("DE G4ABC QCQ"));
}

TEST(EventTimes, IsoUtcToTheMillisecond) {
    struct Case {
        std::int64_t ns;
        const char *text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {999'999, "1970-01-01T00:00:00.000Z"}, // cut, never rounded into the next second
        {1'000'000, "1970-01-01T00:00:00.001Z"},
        {59'999'999'999, "1970-01-01T00:00:59.999Z"},
        {1'798'101'065'120'000'000, "2026-12-24T08:31:05.120Z"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host::outputs::iso_utc_ms(c.ns), c.text) << c.ns;
}

std::vector<Json> parsed_lines(const std::string &text) {
    std::vector<Json> events;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        Json event = Json::parse(line, nullptr, false);
        EXPECT_FALSE(event.is_discarded()) << "not JSON: " << line;
        if (!event.is_discarded()) events.push_back(event);
    }
    return events;
}

// The demo station with a dial given, its events on standard output: one JSON object a
// line, the run's start first (with its settings and dial) and its stop last; every line
// the demo sends, with its radio frequency on the upper sideband and its call; the saved
// picture once its PNG is there.
TEST(JsonEvents, TheDemoAsJsonLinesOnStandardOutput) {
    std::string dir = temp_dir();
    RunResult run =
        run_mthell({"--demo", "--display", "headless", "--dial", "14079000", "--json", "-"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    // The demo's last word went to standard error, out of the events' way.
    EXPECT_NE(run.err.find("the demo's waterfall after 60 s is in"), std::string::npos) << run.err;
    std::vector<Json> events = parsed_lines(run.out);
    ASSERT_GE(events.size(), 4u) << run.out;
    for (const Json &e : events) {
        ASSERT_TRUE(e.contains("time") && e.contains("event")) << e;
        EXPECT_EQ(e["time"].get<std::string>().size(), 24u) << e; // 1970-01-01T00:00:00.000Z
    }
    const Json &start = events.front();
    EXPECT_EQ(start["event"], "start");
    EXPECT_EQ(start["time"], "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(start["source"], "demo");
    EXPECT_EQ(start["clock"], "virtual");
    EXPECT_EQ(start["call"], "MTHELL");
    EXPECT_EQ(start["dial_hz"], 14079000);
    EXPECT_EQ(start["mode"], "USB");
    EXPECT_EQ(start["settings"]["fft_length"], "512");
    EXPECT_EQ(events.back()["event"], "stop");
    EXPECT_EQ(events.back()["status"], 0);
    int fast = 0, cw = 0, pictures = 0;
    for (const Json &e : events) {
        if (e["event"] == "line") {
            EXPECT_EQ(e["rf_hz"], 14079000 + e["audio_hz"].get<int>()) << e;
            EXPECT_EQ(e["calls"], Json::array({"MTHELL"})) << e;
            EXPECT_TRUE(e["snr_db"].is_number()) << e;
            if (e["speed"] == "fast" && e["text"] == "CQ CQ DE MTHELL RYRY 73 K") fast++;
            if (e["speed"] == "cw" && e["text"] == "DE MTHELL") cw++;
        } else if (e["event"] == "picture") {
            pictures++;
            EXPECT_EQ(e["saved"], "FS0.PIX");
            std::string file = e["file"];
            EXPECT_EQ(file.front(), '/') << file;
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
        }
    }
    EXPECT_EQ(fast, 2) << run.out;
    EXPECT_EQ(cw, 2) << run.out;
    EXPECT_EQ(pictures, 1) << run.out;
}

// Without a dial a line has no radio frequency; a watch is an event of its own, and the end
// of a recording too. The file is appended to, run after run, whole lines only.
TEST(JsonEvents, WatchesAndTheInputsEndWithoutADialAppendedRunAfterRun) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", Settings{}.text());
    write_file(dir + "/ident.wav", identification_wav());
    write_file(dir + "/e.jsonl", "{\"cut short"); // a line an earlier run left unfinished
    const std::string receive = "line 2\nwait rx-end\nkey Esc\nwait text\nline 7\n";
    for (int n = 0; n < 2; ++n) {
        RunResult run = run_script(dir, receive,
                                   {"--rx", "ident.wav", "--watch", "g4xyz", "--json", "e.jsonl"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    std::string text = read_file(dir + "/e.jsonl");
    ASSERT_EQ(text.rfind("{\"cut short\n", 0), 0u) << text;
    std::vector<Json> events = parsed_lines(text.substr(text.find('\n') + 1));
    std::vector<std::string> names;
    for (const Json &e : events)
        names.push_back(e["event"]);
    const std::vector<std::string> one_run = {"start", "rx-end", "line", "watch", "stop"};
    std::vector<std::string> two_runs = one_run;
    two_runs.insert(two_runs.end(), one_run.begin(), one_run.end());
    ASSERT_EQ(names, two_runs) << text;
    const Json &line = events[2];
    EXPECT_EQ(line["speed"], "cw");
    EXPECT_EQ(line["text"], "DE G4XYZ");
    EXPECT_EQ(line["calls"], Json::array({"G4XYZ"}));
    EXPECT_FALSE(line.contains("rf_hz")) << line;
    EXPECT_EQ(events[0]["call"], "G4XYZ");
    EXPECT_FALSE(events[0].contains("dial_hz"));
    const Json &watch = events[3];
    EXPECT_EQ(watch["text"], "G4XYZ");
    EXPECT_EQ(watch["line"].get<std::string>().substr(20), " cw 850 DE G4XYZ") << watch;
}

} // namespace
