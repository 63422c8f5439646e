// --mqtt's sink against a local mosquitto (started here on a free loopback port; needs the
// mosquitto package): events a second through take() until a subscriber at QoS 1 has them
// all, beside the same events through the JSON file sink (--json) as the reference; the
// latency from take() to the subscriber at a steady 1000 events a second (median, 99th
// percentile); and the sink's thread at rest: its CPU and wakeups over 10 s.
//
//   build/bench/mqtt_bench [EVENTS]      (default 100000)
#include <mosquitto.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "free_port.h"
#include "platform/host/outputs/json_file.h"
#include "platform/host/outputs/mqtt_sink.h"

namespace {

using Clock = std::chrono::steady_clock;
using host::outputs::Event;

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// An event of the size of a line read, numbered.
Event event(std::size_t seq) {
    Event e;
    e.name = "line";
    // The number goes last because the subscriber searches for it from the end of the payload. Its
    // digits make the size vary a little: event 99999 is four bytes longer than event 0.
    e.json = "{\"time\":\"2026-12-22T07:31:05.120Z\",\"event\":\"line\",\"speed\":\"fast\","
             "\"audio_hz\":951,\"rf_hz\":14079951,\"snr_db\":18.5,\"text\":\"CQ CQ DE G4ABC "
             "G4ABC K\",\"calls\":[\"G4ABC\"],\"seq\":" +
             std::to_string(seq) + "}";
    return e;
}

// A subscriber at QoS 1 that notes when each numbered event arrives.
struct Subscriber {
    mosquitto *mosq = nullptr;
    // Indexed by event number; a default time_point means not arrived yet. The callback on the
    // library's thread fills a slot before it raises count, so a thread that has seen count reach
    // n also sees those n times.
    std::vector<Clock::time_point> arrived;
    std::atomic<std::size_t> count{0};
    std::atomic<bool> subscribed{false};

    // Returns true only once the broker has acknowledged the subscription, so events published
    // after that are not missed.
    bool start(int port, std::size_t events) {
        // Sized before the network thread starts; the callback never resizes it and drops numbers
        // beyond its end.
        arrived.assign(events, Clock::time_point{});
        mosq = mosquitto_new(nullptr, true, this);
        // Subscribing from the connect callback means the request goes out only after the broker
        // has accepted the connection, and again after a reconnect.
        mosquitto_connect_callback_set(mosq, [](mosquitto *m, void *, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, "bench/station/line", 1);
        });
        mosquitto_subscribe_callback_set(mosq, [](mosquitto *, void *self, int, int, const int *) {
            static_cast<Subscriber *>(self)->subscribed = true;
        });
        mosquitto_message_callback_set(
            mosq, [](mosquitto *, void *self, const mosquitto_message *m) {
                auto *s = static_cast<Subscriber *>(self);
                // The payload comes with a length and no promised terminator; the copy gives
                // strtoul a terminated string.
                std::string text(static_cast<const char *>(m->payload), std::size_t(m->payloadlen));
                std::size_t at = text.rfind("\"seq\":");
                if (at == std::string::npos) return;
                // Skips the 6 characters of "seq": with its quotes and colon; strtoul then stops
                // at the closing brace.
                std::size_t seq = std::strtoul(text.c_str() + at + 6, nullptr, 10);
                // QoS 1 may deliver a message more than once, so only the first arrival sets the
                // time and is counted.
                if (seq < s->arrived.size() && s->arrived[seq] == Clock::time_point{}) {
                    s->arrived[seq] = Clock::now();
                    ++s->count;
                }
            });
        if (mosquitto_connect(mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
        mosquitto_loop_start(mosq);
        // Waits up to 500 x 10 ms = 5 s for the acknowledgement.
        for (int i = 0; i < 500 && !subscribed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return subscribed;
    }
    // Polling each millisecond does not blur the results, since arrival times are taken in the
    // callback.
    bool wait_for(std::size_t n, double seconds) {
        auto deadline = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        while (count < n && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return count >= n;
    }
    void stop() {
        // The disconnect has to come first: without force, mosquitto_loop_stop waits for the
        // network thread, which ends only after a disconnect. The handle is freed once that thread
        // is gone.
        mosquitto_disconnect(mosq);
        mosquitto_loop_stop(mosq, false);
        mosquitto_destroy(mosq);
    }
};

pid_t start_broker(int port, const std::string &dir) {
    std::string config = dir + "/mosquitto.conf";
    // With max_queued_messages 0 the broker's queue for a client has no limit on its message
    // count, so a burst is not dropped while the subscriber catches up. Started as root, mosquitto
    // would otherwise switch to another user.
    write_file(config, "listener " + std::to_string(port) +
                           " 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n" +
                           (geteuid() == 0 ? "user root\n" : ""));
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        exec_with({"mosquitto", "-c", config}, {});
    }
    return pid;
}

// Sorts its own copy and takes the value at index p * size, capped at the last: 2000 values at
// 0.99 give index 1980. The list must not be empty, or size() - 1 wraps around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char **argv) {
    std::size_t events = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    mosquitto_lib_init();
    char pattern[] = "/tmp/mqtt-bench-XXXXXX";
    std::string dir = mkdtemp(pattern);
    int port = free_tcp_port();
    pid_t broker = start_broker(port, dir);
    // start_broker returns right after the fork, and the subscriber tries to connect just once, so
    // the broker gets time to open its port.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // The reference: the same events into a JSON Lines file.
    std::string error;
    auto json = host::outputs::open_json_file(dir + "/events.jsonl", error);
    if (!json) {
        std::fprintf(stderr, "mqtt_bench: %s\n", error.c_str());
        return 1;
    }
    auto json_start = Clock::now();
    for (std::size_t i = 0; i < events; ++i)
        json->take(event(i));
    json->finish();
    double json_s = seconds_between(json_start, Clock::now());

    Subscriber sub;
    if (!sub.start(port, events)) {
        std::fprintf(stderr,
                     "mqtt_bench: no subscriber on the broker at port %d (is mosquitto "
                     "installed?)\n",
                     port);
        kill(broker, SIGTERM);
        return 1;
    }
    // The URL's path and the event's name, "line", make up the topic the subscriber listens on.
    auto sink = host::outputs::open_mqtt_sink(
        "mqtt://127.0.0.1:" + std::to_string(port) + "/bench/station", events, error);
    if (!sink) {
        std::fprintf(stderr, "mqtt_bench: %s\n", error.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // connected

    // Throughput: every event handed over at once, until the subscriber has them all.
    double take_s = 0;
    auto start = Clock::now();
    for (std::size_t i = 0; i < events; ++i)
        sink->take(event(i));
    take_s = seconds_between(start, Clock::now());
    bool all = sub.wait_for(events, 120);
    // Slots without an arrival hold the clock's epoch, so the maximum is the latest real arrival
    // even when some events are missing.
    auto last = *std::max_element(sub.arrived.begin(), sub.arrived.end());
    double mqtt_s = seconds_between(start, last);

    // Latency at a steady rate, as a station's events come (much slower than this).
    constexpr std::size_t paced = 2000;
    Subscriber &s = sub;
    s.count = 0;
    // The paced events are numbered from 0 again; without emptied slots they would be dropped as
    // duplicates.
    std::fill(s.arrived.begin(), s.arrived.end(), Clock::time_point{});
    std::vector<Clock::time_point> taken(paced);
    auto next = Clock::now();
    for (std::size_t i = 0; i < paced; ++i) {
        // Sleeping until an absolute time keeps the average rate: a late wakeup or slow take()
        // does not push back the events after it.
        std::this_thread::sleep_until(next);
        // Stamped before take(), so the hand-over itself is part of the latency.
        taken[i] = Clock::now();
        sink->take(event(i));
        next += std::chrono::milliseconds(1);
    }
    s.wait_for(paced, 30);
    std::vector<double> latency_ms;
    for (std::size_t i = 0; i < paced; ++i)
        if (s.arrived[i] != Clock::time_point{})
            latency_ms.push_back(seconds_between(taken[i], s.arrived[i]) * 1000);

    // At rest: the sink's thread over 10 s with nothing to send.
    ThreadUse before = thread_use(getpid(), "mqtt");
    std::this_thread::sleep_for(std::chrono::seconds(10));
    ThreadUse after = thread_use(getpid(), "mqtt");

    auto finish_start = Clock::now();
    // Timed while the broker is still running, so the sink can end its connection normally.
    sink->finish();
    double finish_s = seconds_between(finish_start, Clock::now());
    sub.stop();
    kill(broker, SIGTERM);
    waitpid(broker, nullptr, 0);
    std::filesystem::remove_all(dir);

    std::printf("events: %zu of %zu bytes\n", events, event(0).json.size());
    std::printf("%-44s %12.0f events/s\n", "--json FILE (reference)", double(events) / json_s);
    std::printf("%-44s %12.0f events/s%s\n", "--mqtt, take() to the subscriber's last",
                double(events) / mqtt_s, all ? "" : "  (not all arrived)");
    std::printf("%-44s %12.0f events/s\n", "--mqtt, take() alone", double(events) / take_s);
    if (!latency_ms.empty())
        std::printf("%-44s median %.3f ms, 99th percentile %.3f ms (%zu of %zu)\n",
                    "latency at 1000 events/s", percentile(latency_ms, 0.5),
                    percentile(latency_ms, 0.99), latency_ms.size(), paced);
    // 5,000,000 ns of CPU over the 10 s is 0.005 s, printed as 0.05 %; 20 switches print as 2
    // wakeups/s.
    std::printf("%-44s %.4f %% of a core, %.1f wakeups/s\n", "the mqtt thread at rest, 10 s",
                (after.cpu_ns - before.cpu_ns) / 1e9 / 10 * 100,
                double(after.switches - before.switches) / 10);
    std::printf("%-44s %.3f s\n", "finish (offline, disconnect)", finish_s);
    // Only the throughput part decides the exit status; missing paced events show up just in the
    // latency line's count.
    return all ? 0 : 1;
}
