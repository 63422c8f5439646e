// Push-to-talk on the real clock with host audio, through the rig and through a serial line.
// Run by hand (as root for the serial line; needs pulseaudio and hamlib's rigctld, rigctl):
//   build/bench/ptt_bench [SECONDS]            (default 30: the length of the CPU run)
// It starts its own PulseAudio with a null sink and its own rigctld (the dummy rig, model 1,
// push-to-talk by CAT), runs the program headless with a key script that sends the Fast
// screen several times, and prints from each run's trace, for each transmission, in ms:
//  - card start -> ptt on: playback-start to ptt-on. Through the rig the CAT command goes on
//    the rig's thread and is traced when rigctld has answered (its own "N ms" is printed
//    too); the serial line is set in the card's start, before the device is unpaused;
//  - ptt on -> first sample: ptt-on to playback-first-pull, the device taking its first
//    audio. The playback gives silence while the rig is being keyed, so this is >= 0 on
//    both paths; a negative figure would be audio sent to an unkeyed transmitter;
//  - last sample -> ptt off: playback-drained to ptt-off (the serial line is dropped in the
//    callback that sees the queue drained, just before that is traced: about 0 or below;
//    hamlib itself waits about 50 ms after a PTT off, in rigctld and again in the program's
//    library, so the rig's is about 100 ms, as the CAT ptt-off's own N ms shows);
//  median and max of each, rig beside serial, and their ratio. The transmissions are 1.5 s
//  apart, so that each one's audio has played out and the transmitter is dropped before the
//  next starts; a stream of silence at 20 ms latency plays into the null sink meanwhile (an
//  idle null sink runs on a 2 s timer and takes a new stream's first audio up to 2 s late,
//  which a sound card does not). The serial line is /dev/ttyS0's RTS. While the rig run goes on the
//  bench asks rigctld itself every 20 ms what its push-to-talk is (the "t" command on a
//  connection of its own) and prints when the rig said 1 and 0 beside the trace: the span it
//  was keyed, and its on and off edges with the first transmission's on edge as the common
//  origin (the trace's clock starts in the program, the bench's at the fork). These agree
//  within the 20 ms poll.
// Then the dial's polling: SECONDS on the waterfall (--rx demo --tx none --rig, real clock,
// headless, ended by SIGTERM), and over the same stretch the CPU time of the program's thread
// named "rig" (it reads the dial once a second) as a share of one core and per poll, beside
// rigctld's own CPU answering those polls (and rigctld alone, idle, as its floor) and beside
// the whole program's.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_files.h"
#include "bench_process.h"
#include "free_port.h"

namespace {

using steady = std::chrono::steady_clock;
constexpr int transmissions = 8;
constexpr auto rig_poll = std::chrono::milliseconds(20);

std::string dir;

pid_t start_background(const std::vector<std::string> &args, const std::vector<std::string> &env,
                       const std::string &err_path = "/dev/null") {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_RDWR);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err < 0 ? null : err, 2);
        for (int fd = 3; fd < 256; ++fd)
            close(fd);
        exec_with(args, env);
    }
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// A connection to rigctld speaking its protocol: a command line, an answer line.
class RigctldLink {
  public:
    bool connect_to(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~RigctldLink() {
        if (fd_ >= 0) close(fd_);
    }
    // The first line of the answer to command, or "" when rigctld does not answer in 1 s.
    std::string ask(const std::string &command) {
        std::string line = command + "\n";
        if (write(fd_, line.data(), line.size()) != ssize_t(line.size())) return "";
        std::string answer;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) return "";
            char c;
            if (read(fd_, &c, 1) != 1) return "";
            if (c == '\n') return answer;
            answer += c;
        }
    }

  private:
    int fd_ = -1;
};

// rigctld answering on the port, within 10 s.
bool rigctld_answers(int port) {
    auto deadline = steady::now() + std::chrono::seconds(10);
    while (steady::now() < deadline) {
        RigctldLink link;
        if (link.connect_to(port) && !link.ask("f").empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The sound server answering, within 15 s.
bool pulse_answers(const std::vector<std::string> &audio) {
    auto deadline = steady::now() + std::chrono::seconds(15);
    while (steady::now() < deadline) {
        if (run({"pactl", "info"}, audio, dir, {}, "/dev/null").status == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

struct Event {
    double s;
    std::string name, details;
};

std::vector<Event> read_trace(const std::string &path) {
    std::vector<Event> out;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        Event e;
        if (!(l >> e.s >> e.name)) continue;
        std::getline(l >> std::ws, e.details);
        out.push_back(e);
    }
    return out;
}

// One transmission's moments on the trace, in seconds; NAN where it has none.
struct Transmission {
    double start = NAN, ptt_on = NAN, first_pull = NAN, drained = NAN, ptt_off = NAN;
    double on_command_ms = NAN, off_command_ms = NAN; // as the rig's thread measured them
};

// From each playback-start, the first of each event after it and before the next start
// (a ptt-off only after the ptt-on: the end of one may be traced just before drained).
std::vector<Transmission> transmissions_of(const std::vector<Event> &trace) {
    std::vector<Transmission> out;
    for (const Event &e : trace) {
        if (e.name == "playback-start") {
            out.push_back({});
            out.back().start = e.s;
            continue;
        }
        if (out.empty()) continue;
        Transmission &t = out.back();
        auto first = [&e](double &at) {
            if (std::isnan(at)) at = e.s;
        };
        if (e.name == "ptt-on" && std::isnan(t.ptt_on)) {
            t.ptt_on = e.s;
            if (!e.details.empty()) t.on_command_ms = std::atof(e.details.c_str());
        } else if (e.name == "playback-first-pull") {
            first(t.first_pull);
        } else if (e.name == "playback-drained") {
            first(t.drained);
        } else if (e.name == "ptt-off" && !std::isnan(t.ptt_on) && std::isnan(t.ptt_off)) {
            t.ptt_off = e.s;
            if (!e.details.empty()) t.off_command_ms = std::atof(e.details.c_str());
        }
    }
    return out;
}

struct Figures {
    double median = NAN, max = NAN;
    int n = 0;
};

Figures figures(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    Figures f;
    f.n = int(v.size());
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    f.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    f.max = v.back();
    return f;
}

std::vector<double> ms_between(const std::vector<Transmission> &ts, double Transmission::*from,
                               double Transmission::*to) {
    std::vector<double> out;
    for (const Transmission &t : ts)
        out.push_back(1000 * (t.*to - t.*from));
    return out;
}

// Edges of the rig's push-to-talk as the bench saw them, seconds since the program's fork.
struct Edge {
    double s;
    bool on;
};

struct PathRun {
    bool measured = false;
    std::string why; // when not measured
    int status = -1;
    std::vector<Transmission> ts;
    std::vector<Edge> edges;
    std::string err;
};

std::string keys_for_transmissions() {
    std::string keys = "line G4ABC\n";
    for (int i = 0; i < transmissions; ++i)
        keys += "line 5\ntext CQ CQ DE G4ABC\nwait 3\nkey Esc\nwait 1.5\n";
    return keys + "line 7\n";
}

PathRun run_path(const std::string &ptt, const std::vector<std::string> &extra,
                 const std::vector<std::string> &audio, int rig_port) {
    PathRun r;
    unlink((dir + "/DEFAULT.TXT").c_str());
    unlink((dir + "/trace.txt").c_str());
    std::vector<std::string> args = {MTHELL_BINARY, "--display", "headless", "--keys", "keys.txt",
                                     "--trace",     "trace.txt", "--ptt",    ptt};
    args.insert(args.end(), extra.begin(), extra.end());
    std::atomic<bool> done{false};
    std::thread watcher;
    steady::time_point forked = steady::now();
    pid_t pid = start_background(args, audio, dir + "/err.txt");
    if (rig_port > 0)
        watcher = std::thread([&] {
            RigctldLink link;
            if (!link.connect_to(rig_port)) return;
            bool keyed = false;
            for (auto next = steady::now(); !done; next += rig_poll) {
                std::this_thread::sleep_until(next);
                std::string answer = link.ask("t");
                double s = std::chrono::duration<double>(steady::now() - forked).count();
                if (answer.empty()) continue;
                bool on = answer == "1";
                if (on != keyed) r.edges.push_back({s, on});
                keyed = on;
            }
        });
    r.status = wait_status(pid);
    done = true;
    if (watcher.joinable()) watcher.join();
    r.err = read_file(dir + "/err.txt");
    r.ts = transmissions_of(read_trace(dir + "/trace.txt"));
    r.measured = r.status == 0 && !r.ts.empty();
    if (!r.measured) {
        r.why = "the program ended with status " + std::to_string(r.status);
        std::string first = r.err.substr(0, r.err.find('\n'));
        if (!first.empty()) r.why += ": " + first;
    }
    return r;
}

// Whether the serial port takes the modem-line control push-to-talk needs; why not if not.
bool serial_usable(const std::string &port, std::string &why) {
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + port + ": " + std::strerror(errno);
        return false;
    }
    int rts = TIOCM_RTS;
    bool ok = ioctl(fd, TIOCMBIC, &rts) == 0;
    if (!ok) why = port + " does not take modem-line control: " + std::strerror(errno);
    close(fd);
    return ok;
}

void print_row(const char *what, const Figures &rig, const Figures &serial, bool serial_measured) {
    std::printf("  %-34s %8.1f %8.1f", what, rig.median, rig.max);
    if (serial_measured) {
        std::printf("   %8.2f %8.2f", serial.median, serial.max);
        if (serial.median > 0.05 && rig.median > 0)
            std::printf("   %8.1f", rig.median / serial.median);
        else
            std::printf("   %8s", "-");
    }
    std::printf("\n");
}

// The edge of the given kind nearest to the moment, within half a second; NAN if none.
double nearest_edge(const std::vector<Edge> &edges, bool on, double s) {
    double best = NAN;
    for (const Edge &e : edges)
        if (e.on == on && std::abs(e.s - s) < 0.5 && !(std::abs(e.s - s) >= std::abs(best - s)))
            best = e.s;
    return best;
}

void report_rig_view(const PathRun &rig) {
    int spans = 0;
    for (const Edge &e : rig.edges)
        spans += e.on;
    std::printf("  the rig's own view (rigctld asked every %lld ms): keyed %d times in %zu "
                "transmissions\n",
                (long long)rig_poll.count(), spans, rig.ts.size());
    // The first on edge and the first ptt-on on the trace are the common origin; each
    // transmission's ptt-on and ptt-off is paired with the rig's edge nearest it from there.
    double trace0 = NAN, bench0 = NAN;
    for (const Transmission &t : rig.ts)
        if (std::isnan(trace0) && !std::isnan(t.ptt_on)) trace0 = t.ptt_on;
    for (const Edge &e : rig.edges)
        if (std::isnan(bench0) && e.on) bench0 = e.s;
    if (std::isnan(trace0) || std::isnan(bench0)) return;
    double offset = bench0 - trace0;
    std::vector<double> span, on_edge, off_edge;
    for (const Transmission &t : rig.ts) {
        double on = nearest_edge(rig.edges, true, t.ptt_on + offset);
        double off = nearest_edge(rig.edges, false, t.ptt_off + offset);
        on_edge.push_back(1000 * (on - offset - t.ptt_on));
        off_edge.push_back(1000 * (off - offset - t.ptt_off));
        span.push_back(1000 * ((off - on) - (t.ptt_off - t.ptt_on)));
    }
    auto row = [](const char *what, std::vector<double> v) {
        Figures f = figures(v);
        double low = NAN;
        for (double x : v)
            if (!(x >= low)) low = std::isnan(x) ? low : x;
        std::printf("    %-46s %7.1f %7.1f %7.1f   (%d)\n", what, low, f.median, f.max, f.n);
    };
    std::printf("    %-46s %7s %7s %7s\n", "ms", "min", "median", "max");
    row("rig said 1, after ptt-on on the trace", on_edge);
    row("rig said 0, after ptt-off on the trace", off_edge);
    row("its keyed span, minus ptt-on -> ptt-off", span);
    std::printf("    (origin: the first ptt-on, %.0f ms into the trace's clock, and the first 1,\n"
                "     %.0f ms after the bench forked the program)\n",
                1000 * trace0, 1000 * bench0);
}

void latency(const std::vector<std::string> &audio, int rig_port) {
    write_file(dir + "/keys.txt", keys_for_transmissions());
    std::printf(
        "push-to-talk, %d transmissions of the Fast screen on each path (3 s each, 1.5 s apart)\n",
        transmissions);
    PathRun rig = run_path("rig", {"--rig", "rigctld:127.0.0.1:" + std::to_string(rig_port)}, audio,
                           rig_port);
    std::string serial_port = "/dev/ttyS0";
    PathRun serial;
    if (!serial_usable(serial_port, serial.why))
        serial.measured = false;
    else
        serial = run_path("serial:" + serial_port + ":rts", {}, audio, 0);
    if (!rig.measured) {
        std::printf("  rig: not measured (%s)\n", rig.why.c_str());
        if (!serial.measured) std::printf("  serial: not measured (%s)\n", serial.why.c_str());
        return;
    }
    std::printf("  %-34s %17s", "ms", "rig (rigctld)");
    if (serial.measured) std::printf("   %17s   %8s", "serial:ttyS0:rts", "ratio");
    std::printf("\n  %-34s %8s %8s", "", "median", "max");
    if (serial.measured) std::printf("   %8s %8s   %8s", "median", "max", "rig/ser");
    std::printf("\n");
    print_row("card start -> ptt on",
              figures(ms_between(rig.ts, &Transmission::start, &Transmission::ptt_on)),
              figures(ms_between(serial.ts, &Transmission::start, &Transmission::ptt_on)),
              serial.measured);
    print_row("ptt on -> first sample taken",
              figures(ms_between(rig.ts, &Transmission::ptt_on, &Transmission::first_pull)),
              figures(ms_between(serial.ts, &Transmission::ptt_on, &Transmission::first_pull)),
              serial.measured);
    print_row("card start -> first sample taken",
              figures(ms_between(rig.ts, &Transmission::start, &Transmission::first_pull)),
              figures(ms_between(serial.ts, &Transmission::start, &Transmission::first_pull)),
              serial.measured);
    print_row("last sample played -> ptt off",
              figures(ms_between(rig.ts, &Transmission::drained, &Transmission::ptt_off)),
              figures(ms_between(serial.ts, &Transmission::drained, &Transmission::ptt_off)),
              serial.measured);
    std::vector<double> on_cmd, off_cmd;
    for (const Transmission &t : rig.ts) {
        on_cmd.push_back(t.on_command_ms);
        off_cmd.push_back(t.off_command_ms);
    }
    Figures on = figures(on_cmd), off = figures(off_cmd);
    std::printf("  %-34s %8.1f %8.1f\n", "CAT ptt-on, asked -> answered", on.median, on.max);
    std::printf("  %-34s %8.1f %8.1f   (the rig's thread's own N ms on the trace)\n",
                "CAT ptt-off, asked -> answered", off.median, off.max);
    auto negatives = [](const PathRun &p) {
        int n = 0;
        for (const Transmission &t : p.ts)
            if (t.first_pull < t.ptt_on) ++n;
        return n;
    };
    auto unkeyed = [](const PathRun &p) {
        int n = 0;
        for (const Transmission &t : p.ts)
            if (std::isnan(t.ptt_on) || std::isnan(t.ptt_off)) ++n;
        return n;
    };
    std::printf("  transmissions traced: rig %zu (status %d)", rig.ts.size(), rig.status);
    if (serial.measured) std::printf(", serial %zu (status %d)", serial.ts.size(), serial.status);
    std::printf(";\n  audio before ptt on (must be 0): rig %d", negatives(rig));
    if (serial.measured) std::printf(", serial %d", negatives(serial));
    std::printf("; without their own ptt-on and ptt-off: rig %d", unkeyed(rig));
    if (serial.measured) std::printf(", serial %d", unkeyed(serial));
    std::printf("\n");
    if (!serial.measured) std::printf("  serial: not measured (%s)\n", serial.why.c_str());
    report_rig_view(rig);
}

void dial_polling(double seconds, const std::vector<std::string> &audio, pid_t rigctld,
                  int rig_port) {
    // rigctld's floor: its CPU with nobody asking anything.
    double idle0 = process_cpu_ns(rigctld);
    auto t_idle = steady::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double idle_share = (process_cpu_ns(rigctld) - idle0) /
                        (1e9 * std::chrono::duration<double>(steady::now() - t_idle).count());

    write_file(dir + "/keys.txt", "line G4ABC\nline 2\nhold\n");
    unlink((dir + "/DEFAULT.TXT").c_str());
    pid_t pid = start_background({MTHELL_BINARY, "--display", "headless", "--rx", "demo", "--tx",
                                  "none", "--rig", "rigctld:127.0.0.1:" + std::to_string(rig_port),
                                  "--keys", "keys.txt", "--trace", "trace.txt"},
                                 audio, dir + "/err.txt");
    // From 2 s in, when the program has opened the rig and started its thread, to the end.
    const double from = 2;
    std::this_thread::sleep_for(std::chrono::duration<double>(from));
    ThreadUse rig0 = thread_use(pid, "rig");
    double rigctld0 = process_cpu_ns(rigctld), whole0 = process_cpu_ns(pid);
    auto t0 = steady::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(1.0, seconds - from)));
    ThreadUse rig1 = thread_use(pid, "rig");
    double rigctld1 = process_cpu_ns(rigctld), whole1 = process_cpu_ns(pid);
    double wall = std::chrono::duration<double>(steady::now() - t0).count();
    kill(pid, SIGTERM);
    int status = wait_status(pid);
    std::printf("the dial's polling: %.0f s on the waterfall with --rig (rigctld), headless, the "
                "real clock;\n  CPU over the last %.1f s (status %d at SIGTERM)\n",
                seconds, wall, status);
    if (rig0.cpu_ns < 0 || rig1.cpu_ns < 0) {
        std::string err = read_file(dir + "/err.txt");
        std::printf("  the program has no thread named rig: not measured (%s)\n",
                    err.substr(0, err.find('\n')).c_str());
        return;
    }
    double polls = std::floor(wall); // the dial is read once a second
    double rig_ns = rig1.cpu_ns - rig0.cpu_ns, rigctld_ns = rigctld1 - rigctld0,
           whole_ns = whole1 - whole0;
    std::printf("  %-36s %9s %14s %12s\n", "", "of a core", "CPU us a poll", "wakeups/s");
    std::printf("  %-36s %8.4f%% %14.1f %12.1f\n", "mthell's thread \"rig\"",
                100 * rig_ns / (1e9 * wall), rig_ns / 1e3 / polls,
                double(rig1.switches - rig0.switches) / wall);
    std::printf("  %-36s %8.4f%% %14.1f\n", "rigctld answering it", 100 * rigctld_ns / (1e9 * wall),
                rigctld_ns / 1e3 / polls);
    std::printf("  %-36s %8.4f%%\n", "rigctld alone, idle (3 s before)", 100 * idle_share);
    std::printf("  %-36s %8.2f%%  (the rig thread is %.2f %% of it)\n",
                "the whole program (waterfall)", 100 * whole_ns / (1e9 * wall),
                100 * rig_ns / whole_ns);
}

} // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    if (!(seconds >= 3)) {
        std::fprintf(stderr, "ptt_bench: SECONDS must be 3 or more\n");
        return 2;
    }
    char pattern[] = "/tmp/mthell-ptt-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    dir = pattern;
    std::printf("push-to-talk benchmark, in %s\n\n", dir.c_str());

    std::string socket = dir + "/native";
    pid_t pulse = start_background(
        {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
         "--disable-shm=yes", "--realtime=yes",
         "--load=module-null-sink sink_name=radio rate=48000 channels=1",
         "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
        {"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir, "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="});
    std::vector<std::string> audio = {"PULSE_SERVER=unix:" + socket, "SDL_AUDIODRIVER=pulseaudio",
                                      "DISPLAY="};
    int port = free_tcp_port();
    pid_t rigctld = start_background(
        {"rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", std::to_string(port)}, {},
        dir + "/rigctld.txt");
    int status = 0;
    if (!pulse_answers(audio)) {
        std::printf("pulseaudio does not answer: nothing measured\n");
        status = 1;
    } else if (port == 0 || !rigctld_answers(port)) {
        std::printf("rigctld does not answer on 127.0.0.1:%d: nothing measured\n", port);
        status = 1;
    } else {
        // The null sink at a card's pace through the runs (see the top).
        pid_t keeper =
            start_background({"pacat", "--playback", "--latency-msec=20", "--rate=48000",
                              "--channels=1", "--format=s16le", "--device=radio", "/dev/zero"},
                             audio);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // a whole 2 s timer
        latency(audio, port);
        stop(keeper);
        std::printf("\n");
        std::fflush(stdout);
        dial_polling(seconds, audio, rigctld, port);
    }
    stop(rigctld);
    stop(pulse);
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    return status;
}
