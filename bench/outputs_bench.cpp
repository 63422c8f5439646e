// The station's outputs on the real clock. Run by hand (needs mosquitto and mosquitto_sub):
//   build/bench/outputs_bench [SECONDS]        (default 90: the length of each run)
// Two runs of the demo's signal on the waterfall (--rx demo, headless, --tx none, --speaker
// none, --dial 14079000), each SECONDS long:
//  - the reference reads the band into a transcript only (--transcript), so that the reader
//    costs the same in both;
//  - the other has every output on as well: --json FILE, --mqtt to a mosquitto of the
//    bench's own on a free loopback port (with mosquitto_sub subscribed to all the topics),
//    and --spots with a telnet client of the bench's own logged in.
// It prints each run's CPU as a share of one core and their ratio, the CPU of the threads
// the outputs add ("mqtt", "spots"), and for every line read the time from its last column
// (the event's "last", on the host's clock) to its arrival at the subscriber: median and max,
// beside the same time to the JSON file (its line seen by a reader polling the file every
// millisecond). That time is mostly the reader's: a line has ended when the reader has seen
// the columns after it stay blank.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_files.h"
#include "bench_process.h"
#include "free_port.h"
#include "platform/host/run/demo_station.h"

namespace {

double wall_now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// 1970-01-01T00:00:15.750Z as seconds since 1970.
double iso_seconds(const std::string &iso) {
    std::tm tm{};
    strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    double ms = std::atof(iso.c_str() + 19 + 1);
    return double(timegm(&tm)) + ms / 1000;
}

pid_t start(const std::vector<std::string> &args, const std::string &out_path) {
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        exec_with(args, {});
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

bool wait_for_port(int port, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A telnet client of the spots: logs in as BENCH and counts the DX lines until stop.
struct SpotsClient {
    std::atomic<bool> stop{false};
    std::atomic<int> spots{0};
    std::thread thread;

    void run(int port) {
        thread = std::thread([this, port] {
            if (!wait_for_port(port, 20)) return;
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(std::uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
            std::string got;
            bool logged_in = false;
            while (!stop) {
                pollfd p{s, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                char buffer[4096];
                ssize_t n = read(s, buffer, sizeof buffer);
                if (n <= 0) break;
                got.append(buffer, std::size_t(n));
                if (!logged_in && got.find("callsign:") != std::string::npos) {
                    (void)!write(s, "BENCH\r\n", 7);
                    logged_in = true;
                }
                for (std::size_t at; (at = got.find("DX de ")) != std::string::npos;) {
                    spots++;
                    got.erase(0, at + 6);
                }
            }
            close(s);
        });
    }
    void end() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

struct Outcome {
    Run run;
    double mqtt_cpu_s = -1, spots_cpu_s = -1, transcript_cpu_s = -1;
};

Outcome station(const std::string &dir, const std::vector<std::string> &extra, double seconds) {
    // The demo station's call sign and settings, which make the signal legible.
    write_file(dir + "/DEFAULT.TXT", host::demo_station_settings());
    write_file(dir + "/keys.txt",
               "line 2\nwait " + std::to_string(int(seconds)) + "\nkey Esc\nwait text\nline 7\n");
    std::vector<std::string> args = {MTHELL_BINARY, "--display",    "headless", "--keys",
                                     "keys.txt",    "--rx",         "demo",     "--tx",
                                     "none",        "--speaker",    "none",     "--dial",
                                     "14079000",    "--transcript", "t.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome o;
    o.run = run(
        args, {}, dir,
        [&](pid_t pid) {
            // The threads' CPU just before the run ends, while they are alive.
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds - 1));
            o.mqtt_cpu_s = thread_cpu_s(pid, "mqtt");
            o.spots_cpu_s = thread_cpu_s(pid, "spots");
            o.transcript_cpu_s = thread_cpu_s(pid, "transcript");
        },
        dir + "/err.txt");
    return o;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 90;
    if (seconds < 20) seconds = 20;
    char pattern[] = "/tmp/mthell-outputs-bench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string top = pattern;
    int broker_port = free_tcp_port();
    write_file(top + "/mosquitto.conf",
               "listener " + std::to_string(broker_port) + " 127.0.0.1\nallow_anonymous true\n");
    pid_t broker = start({"mosquitto", "-c", top + "/mosquitto.conf"}, top + "/broker.txt");
    if (!wait_for_port(broker_port, 10)) {
        std::fprintf(stderr, "outputs_bench: mosquitto did not start (%s)\n",
                     read_file(top + "/broker.txt").c_str());
        stop(broker);
        return 1;
    }
    std::printf("outputs_bench: %.0f s of the demo on the real clock, each run\n", seconds);

    std::string ref_dir = top + "/reference";
    std::filesystem::create_directory(ref_dir);
    Outcome ref = station(ref_dir, {}, seconds);

    std::string all_dir = top + "/outputs";
    std::filesystem::create_directory(all_dir);
    pid_t subscriber = start({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker_port),
                              "-q", "1", "-t", "bench/#", "-F", "%U %t %p"},
                             all_dir + "/arrivals.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int spots_port = free_tcp_port();
    SpotsClient client;
    client.run(spots_port);
    // The JSON file's lines as a reader polling it sees them.
    std::atomic<bool> polling{true};
    std::vector<std::pair<double, std::string>> json_seen;
    std::thread poller([&] {
        std::size_t had = 0;
        while (polling) {
            std::string text = read_file(all_dir + "/e.jsonl");
            while (text.size() > had) {
                std::size_t end = text.find('\n', had);
                if (end == std::string::npos) break;
                json_seen.push_back({wall_now(), text.substr(had, end - had)});
                had = end + 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Outcome all = station(all_dir,
                          {"--json", "e.jsonl", "--mqtt",
                           "mqtt://127.0.0.1:" + std::to_string(broker_port) + "/bench", "--spots",
                           std::to_string(spots_port)},
                          seconds);
    polling = false;
    poller.join();
    client.end();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop(subscriber);
    stop(broker);

    if (ref.run.status != 0 || all.run.status != 0) {
        std::fprintf(stderr, "outputs_bench: a run failed (%d, %d): %s%s\n", ref.run.status,
                     all.run.status, read_file(ref_dir + "/err.txt").c_str(),
                     read_file(all_dir + "/err.txt").c_str());
        return 1;
    }
    double ref_share = 100 * ref.run.cpu_s / ref.run.wall_s;
    double all_share = 100 * all.run.cpu_s / all.run.wall_s;
    std::printf("%-34s %12s %12s %8s\n", "", "transcript", "all outputs", "ratio");
    std::printf("%-34s %11.3f%% %11.3f%% %8.2f\n", "CPU, share of one core", ref_share, all_share,
                all_share / ref_share);
    std::printf("%-34s %11.3f%% %11.3f%%\n", "  of it the transcript's thread",
                100 * ref.transcript_cpu_s / seconds, 100 * all.transcript_cpu_s / seconds);
    std::printf("%-34s %12s %11.4f%%\n", "  the mqtt thread", "-", 100 * all.mqtt_cpu_s / seconds);
    std::printf("%-34s %12s %11.4f%%\n", "  the spots thread", "-",
                100 * all.spots_cpu_s / seconds);

    std::vector<double> to_mqtt, to_json;
    int events = 0;
    std::istringstream arrivals(read_file(all_dir + "/arrivals.txt"));
    for (std::string line; std::getline(arrivals, line);) {
        std::istringstream words(line);
        double at;
        std::string topic;
        if (!(words >> at >> topic)) continue;
        events++;
        if (topic != "bench/line") continue;
        std::string payload;
        std::getline(words >> std::ws, payload);
        auto e = nlohmann::json::parse(payload, nullptr, false);
        if (!e.is_discarded()) to_mqtt.push_back(at - iso_seconds(e["last"]));
    }
    for (const auto &[at, text] : json_seen) {
        auto e = nlohmann::json::parse(text, nullptr, false);
        if (!e.is_discarded() && e["event"] == "line")
            to_json.push_back(at - iso_seconds(e["last"]));
    }
    std::printf("%-34s %d events over MQTT, %d spots to the telnet client\n", "delivered", events,
                client.spots.load());
    std::printf("%-34s %12s %12s\n", "a line's last column ->", "JSON file", "MQTT");
    std::printf("%-34s %10.3f s %10.3f s\n", "  median", median(to_json), median(to_mqtt));
    std::printf("%-34s %10.3f s %10.3f s\n", "  max",
                to_json.empty() ? -1 : *std::max_element(to_json.begin(), to_json.end()),
                to_mqtt.empty() ? -1 : *std::max_element(to_mqtt.begin(), to_mqtt.end()));
    std::printf("%-34s %10.4f s\n", "  MQTT after the JSON file, median",
                median(to_mqtt) - median(to_json));
    std::filesystem::remove_all(top);
    return 0;
}
