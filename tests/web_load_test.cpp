// The station's page under load on the real clock: fifty WebSocket clients of its screen
// for a minute while the demo's band fills the waterfall, one of them never reading. The
// others keep getting the screen's updates as they come, the station loses no capture
// half, and its memory stays flat.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "free_port.h"
#include "platform/host/run/demo_station.h"
#include "support.h"
#include "support/web_client.h"

using namespace testing_support;

namespace {

long rss_kib(int pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

struct Reader {
    WebSocketClient client;
    long messages = 0, bytes = 0;
    double longest_gap_s = 0;
    std::chrono::steady_clock::time_point last;
};

} // namespace

// Under ThreadSanitizer the run looks for races only: the sanitizer's slowdown and its
// shadow memory say nothing of the station's timing or memory.
#if defined(__SANITIZE_THREAD__)
constexpr bool measured = false;
#else
constexpr bool measured = true;
#endif

TEST(WebLoad, FiftyClientsForAMinuteOneNeverReading) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memory figures mean nothing under AddressSanitizer; the plain build runs it";
#endif
    std::string dir = temp_dir();
    int port = free_tcp_port();
    write_file(dir + "/DEFAULT.TXT", host::demo_station_settings());
    write_file(dir + "/keys.txt", "line 2\nhold\n");
    Child station = spawn_mthell({"--rx", "demo", "--display", "headless", "--clock", "real",
                                  "--tx", "none", "--speaker", "none", "--keys", "keys.txt",
                                  "--trace", "trace.txt", "--serve", std::to_string(port)},
                                 dir, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(wait_for_text(dir + "/err.txt", "the station's page", 60))
        << read_file(dir + "/err.txt");
    ASSERT_TRUE(wait_for_text(dir + "/trace.txt", "capture-start", 60))
        << read_file(dir + "/err.txt");

    // The one that never reads, with a small receive buffer so the server's writes to it
    // back up early; then the readers.
    WebSocketClient stuck;
    std::string error;
    ASSERT_TRUE(stuck.open(port, "/screen", error, 4096)) << error;
    std::vector<Reader> readers(49);
    for (Reader &r : readers)
        ASSERT_TRUE(r.client.open(port, "/screen", error)) << error;

    using clock = std::chrono::steady_clock;
    const auto start = clock::now(), end = start + std::chrono::seconds(60);
    for (Reader &r : readers)
        r.last = start;
    long rss_early = -1;
    std::vector<WebFrame> frames;
    while (clock::now() < end) {
        for (Reader &r : readers) {
            frames.clear();
            ASSERT_TRUE(r.client.read(frames, 0)) << "the server closed a reading client";
            auto now = clock::now();
            for (const WebFrame &f : frames) {
                if (f.opcode != 2) continue;
                ++r.messages;
                r.bytes += long(f.payload.size());
                r.longest_gap_s =
                    std::max(r.longest_gap_s, std::chrono::duration<double>(now - r.last).count());
                r.last = now;
            }
        }
        if (rss_early < 0 && clock::now() > start + std::chrono::seconds(15))
            rss_early = rss_kib(station.pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    long rss_late = rss_kib(station.pid);

    kill(station.pid, SIGTERM);
    EXPECT_EQ(wait_child(station, 30), 0) << read_file(dir + "/err.txt");
    if (!measured) return;

    // Every reader saw the waterfall move all along: a line of it at least every few
    // seconds, and about as many updates as the best of them.
    long most = 0;
    for (const Reader &r : readers)
        most = std::max(most, r.messages);
    EXPECT_GT(most, 100) << "the screen hardly changed";
    for (std::size_t i = 0; i < readers.size(); ++i) {
        EXPECT_GE(readers[i].messages * 10, most * 8) << "reader " << i;
        EXPECT_LT(readers[i].longest_gap_s, 5.0) << "reader " << i;
    }
    // What the station holds for fifty clients does not grow with time.
    EXPECT_LT(rss_late - rss_early, 8 * 1024) << rss_early << " KiB, then " << rss_late;

    std::string trace = read_file(dir + "/trace.txt");
    EXPECT_NE(trace.find("lost-halves 0"), std::string::npos) << trace.substr(0, 4000);
    EXPECT_EQ(trace.find("rx-overrun"), std::string::npos);
}
