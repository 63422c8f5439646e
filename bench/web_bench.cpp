// The station's page on the real clock. Run by hand (the browser run needs chromium):
//   build/bench/web_bench [SECONDS]        (default 30: the length of each run)
// Runs of the demo's signal on the waterfall (--rx demo --clock real, headless, --tx none,
// --speaker none, a key script that holds on the waterfall), each started afresh and
// SECONDS long:
//  - the reference, without --serve;
//  - with --serve and 1, 10 and 50 WebSocket clients of /screen, all read all the time by
//    one thread of the bench's;
//  - with --serve and one headless chromium on the page.
// Over each run after a warm-up (from 5 s after the clients or the browser are on) it
// prints the station's CPU as a share of one core (from /proc/PID/stat, so neither the
// bench's nor chromium's CPU counts) and its ratio to the reference, the CPU of the web
// threads ("web", "web-screen"), what each client got a second (binary and text bytes,
// screen messages: min, median and max over the clients), the time from a message's
// `taken` to its arrival at a client (median, p95: the network's part), and for the browser
// the page's own latencies, from a change taken off the screen to the animation frame after
// it was drawn (median, p95, max of the last 256). Also the capture halves the station lost
// (its trace's lost-halves at exit), its resident memory when the warm-up ends and at the
// end, and the CPU and wakeups a second of every thread of the station by name.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <poll.h>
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
#include "support/browser.h"
#include "support/web_client.h"

namespace {

using steady = std::chrono::steady_clock;
constexpr double warm_up_s = 5;

double since(steady::time_point t) {
    return std::chrono::duration<double>(steady::now() - t).count();
}

std::int64_t realtime_us() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return std::int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// t and s seconds, as the clock counts.
steady::time_point after(steady::time_point t, double s) {
    return t + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(s));
}

// The value at fraction q (0..1) of the sorted values; -1 when there are none.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

// The station at one moment: its CPU, each of its threads' CPU by name, its RSS.
struct Sample {
    steady::time_point at;
    double cpu_s = -1;
    std::map<std::string, double> threads_s;
    std::map<std::string, long> switches; // context switches of the threads by name
    long rss_kb = -1;
};

Sample sample(pid_t pid) {
    Sample s;
    s.at = steady::now();
    std::string proc = "/proc/" + std::to_string(pid);
    s.cpu_s = stat_cpu_s(proc + "/stat");
    DIR *d = opendir((proc + "/task").c_str());
    if (d) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string task = proc + "/task/" + e->d_name;
            std::string comm = read_file(task + "/comm");
            comm = comm.substr(0, comm.find('\n'));
            std::istringstream sched(read_file(task + "/schedstat"));
            double ns = 0;
            if (sched >> ns) s.threads_s[comm] += ns / 1e9;
            std::istringstream status(read_file(task + "/status"));
            for (std::string line; std::getline(status, line);)
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                    line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    s.switches[comm] += std::atol(line.c_str() + line.find(':') + 1);
        }
        closedir(d);
    }
    std::istringstream status(read_file(proc + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::atol(line.c_str() + 6);
    return s;
}

// One WebSocket client of /screen and what it got while the bench counted.
struct Client {
    testing_support::WebSocketClient socket;
    double binary_bytes = 0, text_bytes = 0;
    int binary_messages = 0, text_messages = 0;
    bool closed = false;
};

// The clients, read by one thread until stopped; counting while `counting` is set.
struct Readers {
    std::vector<std::unique_ptr<Client>> clients;
    std::atomic<bool> counting{false}, stop{false};
    std::vector<double> arrival_ms; // taken -> arrival, every client's screen messages
    std::thread thread;

    // A pong for the server's ping, masked as a client's frames must be (a zero mask).
    static void pong(int fd, const std::string &payload) {
        std::string frame;
        frame += char(0x8a);
        frame += char(0x80 | std::min<std::size_t>(payload.size(), 125));
        frame.append(4, '\0');
        frame += payload.substr(0, 125);
        (void)!send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void run() {
        thread = std::thread([this] {
            std::vector<pollfd> fds(clients.size());
            std::vector<testing_support::WebFrame> frames;
            while (!stop) {
                for (std::size_t i = 0; i < clients.size(); ++i)
                    fds[i] = {clients[i]->closed ? -1 : clients[i]->socket.fd(), POLLIN, 0};
                if (poll(fds.data(), fds.size(), 100) <= 0) continue;
                for (std::size_t i = 0; i < clients.size(); ++i) {
                    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    Client &c = *clients[i];
                    frames.clear();
                    if (!c.socket.read(frames, 0)) c.closed = true;
                    std::int64_t now = realtime_us();
                    bool count = counting;
                    for (const testing_support::WebFrame &f : frames) {
                        if (f.opcode == 9) pong(c.socket.fd(), f.payload);
                        if (f.opcode == 8) c.closed = true;
                        if (!count) continue;
                        if (f.opcode == 1) {
                            c.text_messages++;
                            c.text_bytes += double(f.payload.size());
                        } else if (f.opcode == 2) {
                            c.binary_messages++;
                            c.binary_bytes += double(f.payload.size());
                            if (f.payload.size() >= 14 && f.payload[0] == 'S') {
                                std::uint64_t taken = 0;
                                for (int b = 7; b >= 0; --b)
                                    taken =
                                        taken << 8 | std::uint8_t(f.payload[6 + std::size_t(b)]);
                                arrival_ms.push_back(double(now - std::int64_t(taken)) / 1000);
                            }
                        }
                    }
                }
            }
        });
    }
    void end() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

struct Outcome {
    std::string name;
    int status = -1;
    Sample from, to;
    std::string lost_halves = "?";
    int clients = 0, closed = 0;
    std::vector<double> binary_bps, text_bps, messages_ps, text_ps;
    std::vector<double> arrival_ms;
    bool browser = false;
    std::vector<double> page_ms;
    double page_frames_ps = -1;
    std::string error;
    bool measured = false; // the run got as far as its end's sample

    double window_s() const { return std::chrono::duration<double>(to.at - from.at).count(); }
    double share() const { return 100 * (to.cpu_s - from.cpu_s) / window_s(); }
    double thread_share(const std::string &name) const {
        auto a = from.threads_s.find(name), b = to.threads_s.find(name);
        if (b == to.threads_s.end()) return -1;
        return 100 * (b->second - (a == from.threads_s.end() ? 0 : a->second)) / window_s();
    }
    double thread_wakeups(const std::string &name) const {
        auto a = from.switches.find(name), b = to.switches.find(name);
        if (b == to.switches.end()) return -1;
        return double(b->second - (a == from.switches.end() ? 0 : a->second)) / window_s();
    }
};

bool wait_for_text(const std::string &path, const std::string &text, double seconds) {
    auto start = steady::now();
    while (since(start) < seconds) {
        if (read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Ends the station as an operator's kill does (SIGTERM: Esc, then 7), by force after 30 s.
int stop_station(pid_t pid) {
    kill(pid, SIGTERM);
    auto start = steady::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (since(start) > 30) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One run: the station started in a directory of its own under top, `clients` WebSocket
// clients or a browser on its page when serving, SECONDS from its start to its end.
Outcome station(const std::string &top, const std::string &name, bool serve, int clients,
                testing_support::Browser *browser, double seconds) {
    Outcome o;
    o.name = name;
    o.clients = clients;
    o.browser = browser != nullptr;
    std::string dir = top + "/" + name;
    std::filesystem::create_directory(dir);
    write_file(dir + "/DEFAULT.TXT", host::demo_station_settings());
    write_file(dir + "/keys.txt", "line 2\nhold\n");
    std::vector<std::string> args = {MTHELL_BINARY, "--rx",     "demo",     "--clock", "real",
                                     "--display",   "headless", "--tx",     "none",    "--speaker",
                                     "none",        "--keys",   "keys.txt", "--trace", "trace.txt"};
    int port = free_tcp_port();
    if (serve) {
        args.push_back("--serve");
        args.push_back(std::to_string(port));
    }
    auto start = steady::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        exec_with(args, {});
    }
    Readers readers;
    auto fail = [&](const std::string &why) {
        readers.end();
        o.error = why + ": " + read_file(dir + "/err.txt");
        o.status = stop_station(pid);
        return o;
    };
    steady::time_point counted_from = after(start, warm_up_s);
    if (serve) {
        if (!wait_for_text(dir + "/err.txt", "the station's page", 30))
            return fail("the station did not serve its page");
        for (int i = 0; i < clients; ++i) {
            auto c = std::make_unique<Client>();
            std::string why;
            if (!c->socket.open(port, "/screen", why))
                return fail("client " + std::to_string(i + 1) + " of /screen: " + why);
            readers.clients.push_back(std::move(c));
        }
        readers.run();
        if (browser) {
            try {
                browser->navigate("http://127.0.0.1:" + std::to_string(port) + "/");
                browser->wait_for("window.mthellScreen && window.mthellScreen.frames > 0", 30);
            } catch (const std::exception &e) {
                return fail(std::string("the browser: ") + e.what());
            }
        }
        counted_from = after(steady::now(), warm_up_s);
    }
    steady::time_point end = after(start, seconds);
    if (counted_from + std::chrono::seconds(5) > end)
        return fail("too little of the run was left after the warm-up");
    std::this_thread::sleep_until(counted_from);
    o.from = sample(pid);
    readers.counting = true;
    int page_frames = 0;
    if (browser) page_frames = browser->evaluate("window.mthellScreen.frames").get<int>();
    std::this_thread::sleep_until(end);
    readers.counting = false;
    o.to = sample(pid);
    o.measured = true;
    if (browser) {
        try {
            page_frames = browser->evaluate("window.mthellScreen.frames").get<int>() - page_frames;
            o.page_frames_ps = page_frames / o.window_s();
            for (const auto &v : browser->evaluate("window.mthellScreen.latencies"))
                o.page_ms.push_back(v.get<double>());
            browser->navigate("about:blank");
        } catch (const std::exception &e) {
            o.error = std::string("the browser: ") + e.what();
        }
    }
    readers.end();
    for (const auto &c : readers.clients) {
        o.binary_bps.push_back(c->binary_bytes / o.window_s());
        o.text_bps.push_back(c->text_bytes / o.window_s());
        o.messages_ps.push_back(c->binary_messages / o.window_s());
        o.text_ps.push_back(c->text_messages / o.window_s());
        o.closed += c->closed;
    }
    o.arrival_ms = std::move(readers.arrival_ms);
    o.status = stop_station(pid);
    o.lost_halves = trace_value(read_file(dir + "/trace.txt"), "lost-halves");
    if (o.status != 0 && o.error.empty())
        o.error = "exit status " + std::to_string(o.status) + ": " + read_file(dir + "/err.txt");
    return o;
}

void print(const std::vector<Outcome> &runs) {
    const Outcome &ref = runs.front();
    std::printf("%-40s", "");
    for (const Outcome &o : runs)
        std::printf(" %14s", o.name.c_str());
    std::printf("\n");
    auto row = [&](const char *what, auto value) {
        std::printf("%-40s", what);
        for (const Outcome &o : runs)
            std::printf(" %14s", value(o).c_str());
        std::printf("\n");
    };
    auto fixed = [](double v, int places, const char *unit = "") {
        if (v < 0) return std::string("-");
        char text[32];
        std::snprintf(text, sizeof text, "%.*f%s", places, v, unit);
        return std::string(text);
    };
    auto web = [](const Outcome &o) { return !o.browser && o.clients == 0; };
    row("seconds counted", [&](const Outcome &o) { return fixed(o.window_s(), 1); });
    row("station CPU, % of one core", [&](const Outcome &o) { return fixed(o.share(), 2, "%"); });
    row("  ratio to the reference",
        [&](const Outcome &o) { return fixed(o.share() / ref.share(), 2); });
    row("  web threads (web, web-screen)", [&](const Outcome &o) {
        double a = o.thread_share("web"), b = o.thread_share("web-screen");
        if (a < 0 && b < 0) return std::string("-");
        return fixed(std::max(0.0, a) + std::max(0.0, b), 2, "%");
    });
    row("  of it web-screen",
        [&](const Outcome &o) { return fixed(o.thread_share("web-screen"), 2, "%"); });
    row("lost capture halves", [&](const Outcome &o) { return o.lost_halves; });
    row("RSS after the warm-up, MiB",
        [&](const Outcome &o) { return fixed(double(o.from.rss_kb) / 1024, 1); });
    row("RSS at the end, MiB",
        [&](const Outcome &o) { return fixed(double(o.to.rss_kb) / 1024, 1); });
    auto over_clients = [&](const char *what, std::vector<double> Outcome::*values, double q,
                            int places) {
        row(what, [&](const Outcome &o) {
            return web(o) || (o.*values).empty() ? std::string("-")
                                                 : fixed(quantile(o.*values, q), places);
        });
    };
    over_clients("per client: binary B/s, median", &Outcome::binary_bps, 0.5, 0);
    over_clients("  text B/s, median", &Outcome::text_bps, 0.5, 0);
    over_clients("  screen messages/s, min", &Outcome::messages_ps, 0, 2);
    over_clients("    median", &Outcome::messages_ps, 0.5, 2);
    over_clients("    max", &Outcome::messages_ps, 1, 2);
    over_clients("  text messages/s, median", &Outcome::text_ps, 0.5, 2);
    row("  clients closed by the server",
        [&](const Outcome &o) { return o.clients ? std::to_string(o.closed) : std::string("-"); });
    row("taken -> at a client, ms, median",
        [&](const Outcome &o) { return fixed(quantile(o.arrival_ms, 0.5), 2); });
    row("  p95", [&](const Outcome &o) { return fixed(quantile(o.arrival_ms, 0.95), 2); });
    row("taken -> shown in the page, ms, median",
        [&](const Outcome &o) { return fixed(quantile(o.page_ms, 0.5), 1); });
    row("  p95", [&](const Outcome &o) { return fixed(quantile(o.page_ms, 0.95), 1); });
    row("  max", [&](const Outcome &o) { return fixed(quantile(o.page_ms, 1), 1); });
    row("  page frames drawn a second",
        [&](const Outcome &o) { return fixed(o.page_frames_ps, 2); });

    // Every thread of the station by name, its CPU over the counted part of each run.
    std::map<std::string, bool> names;
    for (const Outcome &o : runs)
        for (const auto &[thread, cpu] : o.to.threads_s)
            names[thread] = true;
    std::printf("threads: %% of one core, wakeups a second\n");
    for (const auto &[thread, _] : names)
        row(("  " + thread).c_str(), [&](const Outcome &o) {
            double share = o.thread_share(thread);
            return share < 0 ? std::string("-")
                             : fixed(share, 2, "% ") + fixed(o.thread_wakeups(thread), 0);
        });
}

} // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    if (seconds < 15) seconds = 15;
    char pattern[] = "/tmp/mthell-web-bench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string top = pattern;
    std::printf("web_bench: %.0f s of the demo on the waterfall on the real clock, each run\n",
                seconds);
    std::fflush(stdout);

    std::vector<Outcome> runs;
    runs.push_back(station(top, "reference", false, 0, nullptr, seconds));
    for (int clients : {1, 10, 50})
        runs.push_back(station(top, std::to_string(clients) + " client" + (clients > 1 ? "s" : ""),
                               true, clients, nullptr, seconds));
    if (testing_support::Browser::executable().empty()) {
        std::printf("web_bench: chromium is not installed: no browser run\n");
    } else {
        // Started before the station, so that chromium's start is not in the run.
        try {
            testing_support::Browser browser;
            runs.push_back(station(top, "browser", true, 0, &browser, seconds));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "web_bench: the browser did not start: %s\n", e.what());
        }
    }
    int failed = 0;
    for (const Outcome &o : runs)
        if (!o.error.empty()) {
            std::fprintf(stderr, "web_bench: the run %s: %s\n", o.name.c_str(), o.error.c_str());
            failed++;
        }
    std::vector<Outcome> measured;
    for (const Outcome &o : runs)
        if (o.measured) measured.push_back(o);
    if (measured.empty() || measured.front().name != "reference")
        failed++;
    else
        print(measured);
    std::filesystem::remove_all(top);
    return failed ? 1 : 0;
}
