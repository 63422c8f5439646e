// The program in real time, on the real clock with host audio. Run by hand:
//   build/bench/realtime_bench [SECONDS]        (default 60; needs pulseaudio and Xvfb)
// It starts its own PulseAudio with a null sink and its own X server, and prints:
//  - interrupt spacing as the system's thread sees it (capture at 5000 Hz, a new half
//    every 6.4 ms, taken in bursts of up to 50 ms), beside a bare thread sleeping to the
//    same deadlines; a bare thread waking 156 and 20 times a second (the bursts' floor);
//  - a waterfall at the defaults (512 samples, 5000 Hz) with --rx a WAV paced by the
//    card's clock, headless and in the window: CPU time as a share of one core and the
//    lost capture halves, beside parec recording the null sink's monitor as long; in the
//    window also the display thread's share, its frames a second and CPU a frame, and the
//    X server's share;
//  - the same waterfall on 48 kHz UDP datagrams sent here at their pace, as an SDR program
//    sends them: CPU share, lost halves and rx-stall events, beside the WAV run above;
//  - the same waterfall capturing from the sound server (the null sink's monitor), headless
//    and in the window;
//  - a transmission into the null sink: playback underruns, and the time from the last
//    sample leaving putdat to the end of settxdn and to the device having played it all;
//  - for each run of the program, the wakeups per second of each of its threads (voluntary
//    and forced context switches, by the thread's name), counted over the middle of the run.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_files.h"
#include "bench_process.h"

#include "platform/dos.h"
#include "platform/host/audio/card_setup.h"
#include "platform/host/audio/sdl_audio.h"
#include "platform/host/base/priority.h"
#include "platform/machine/machine.h"
#include "platform/machine/sb16.h"
#include "shell/screens.h"
#include "sound/sb16.h"

namespace {

using steady = std::chrono::steady_clock;
constexpr int rxrate = 5000, txrate = 11025;

std::string dir;

// A 5000 Hz recording: three MT-Hell-like tones switching every 0.1 s over faint noise.
void write_signal(const std::string &path, double seconds) {
    SF_INFO info{};
    info.samplerate = rxrate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<short> s(std::size_t(seconds * rxrate));
    unsigned noise = 1;
    for (std::size_t t = 0; t < s.size(); ++t) {
        noise = noise * 1103515245u + 12345u;
        double v = double(int(noise >> 16 & 0x3FF) - 512);
        int column = int(t / 500);
        for (int j = 1; j <= 7; ++j)
            if ((column * 37 + j * 11) % 7 < 3)
                v += 2000 * std::sin(2 * M_PI * (850 + 25 * j) * double(t) / rxrate);
        s[t] = short(std::clamp(v, -32000.0, 32000.0));
    }
    sf_write_short(f, s.data(), sf_count_t(s.size()));
    sf_close(f);
}

pid_t start_background(const std::vector<std::string> &args, const std::vector<std::string> &env,
                       int keep_fd = -1) {
    return spawn_quiet(args, env, "", keep_fd);
}

void stop(pid_t pid) { stop_process(pid); }

double trace_time(const std::string &trace, const std::string &event) {
    std::size_t at = trace.rfind(" " + event);
    if (at == std::string::npos) return NAN;
    std::size_t line = trace.rfind('\n', at);
    return std::atof(trace.c_str() + (line == std::string::npos ? 0 : line + 1));
}

struct Spread {
    double p50, p99, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {0, 0, 0};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

// Sends seconds of 48 kHz mono samples to 127.0.0.1:port, 1024 samples a datagram at their
// pace: three tones switching every 0.1 s over faint noise.
void send_udp(int port, double seconds) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr int rate = 48000, per_datagram = 1024;
    std::vector<std::int16_t> d(per_datagram);
    unsigned noise = 1;
    auto t0 = steady::now();
    for (long n = 0; n < long(seconds * rate); n += per_datagram) {
        for (int i = 0; i < per_datagram; ++i) {
            double t = double(n + i) / rate;
            double hz = 1000 + 200 * (long(t * 10) % 3);
            noise = noise * 1103515245 + 12345;
            d[std::size_t(i)] =
                std::int16_t(6000 * std::sin(2 * M_PI * hz * t) + int(noise >> 24) - 128);
        }
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(n * 1000000L / rate));
        sendto(s, d.data(), d.size() * 2, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    close(s);
}

// Context switches so far of each thread of the process, summed by thread name.
std::map<std::string, long> switches_by_thread(pid_t pid) {
    std::map<std::string, long> out;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR *d = opendir(tasks.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string comm = read_file(tasks + e->d_name + "/comm");
        std::istringstream status(read_file(tasks + e->d_name + "/status"));
        long n = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                n += std::atol(line.c_str() + line.find(':') + 1);
        if (!comm.empty()) out[comm.substr(0, comm.find('\n'))] += n;
    }
    closedir(d);
    return out;
}

// Wakeups per second of each thread between `from` and `to` seconds into the run: a
// watcher for run(), which fills `text` with "name N, name N, ..." (busiest first), and
// `steady` with the process's CPU over the same stretch as a share of one core: what it
// costs once running, without its start and end (a station left running for a day).
std::function<void(pid_t)> count_wakeups(double from, double to, std::string &text,
                                         double *steady = nullptr) {
    return [from, to, &text, steady](pid_t pid) {
        auto t0 = steady::now();
        std::this_thread::sleep_until(
            t0 + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(from)));
        std::map<std::string, long> before = switches_by_thread(pid);
        double cpu0 = process_cpu_ns(pid);
        auto t1 = steady::now();
        std::this_thread::sleep_until(
            t0 + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(to)));
        std::map<std::string, long> after = switches_by_thread(pid);
        double cpu1 = process_cpu_ns(pid);
        double dt = std::chrono::duration<double>(steady::now() - t1).count();
        if (steady) *steady = cpu0 >= 0 && cpu1 >= 0 ? (cpu1 - cpu0) / 1e9 / dt : -1;
        std::vector<std::pair<double, std::string>> rates;
        for (const auto &[name, n] : after)
            rates.push_back({double(n - before[name]) / dt, name});
        std::sort(rates.rbegin(), rates.rend());
        text.clear();
        char item[64];
        for (const auto &[rate, name] : rates) {
            std::snprintf(item, sizeof item, "%s%s %.0f", text.empty() ? "" : ", ", name.c_str(),
                          rate);
            text += item;
        }
        if (text.empty()) text = "?";
    };
}

int count_events(const std::string &trace, const std::string &event) {
    int n = 0;
    for (std::size_t at = 0; (at = trace.find(" " + event + "\n", at)) != std::string::npos; ++at)
        ++n;
    return n;
}

// The DMA buffer as start-up places it: inside one 64 KB page.
void dma_buffer() {
    allocdma();
    std::memset(data, 0, dmabufsize);
}

// The system's view of the card's interrupts: when each new capture half is seen.
void interrupt_spacing(double seconds) {
    machine::Machine::Config config;
    config.clock = machine::Clock::Kind::real;
    config.headless = true;
    machine::install_machine(std::make_unique<machine::Machine>(config));
    machine::Machine &m = machine::pc();
    std::string error;
    auto capture = host::open_capture(dir + "/signal.wav", "", false, error);
    m.card =
        std::make_unique<machine::Sb16>(machine::Sb16::Config{}, m, std::move(capture), nullptr);
    m.card->attach();
    host::raise_realtime_priority();
    m.clock.start();
    dma_buffer();
    basesamplerate = rxrate;
    initdsp_rx();
    const double period_ms = 32 * 1000.0 / rxrate;
    std::vector<double> ours;
    std::uint16_t seen = swapcount;
    steady::time_point last{},
        end = steady::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (steady::now() < end) {
        getdat();
        if (swapcount != seen) {
            seen = swapcount;
            steady::time_point now = steady::now();
            if (last != steady::time_point{})
                ours.push_back(std::abs(
                    std::chrono::duration<double, std::milli>(now - last).count() - period_ms));
            last = now;
        }
    }
    setrxdn();
    // The reference: a thread of the same priority sleeping to the same deadlines.
    std::vector<double> bare;
    steady::time_point t0 = steady::now();
    last = t0;
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    for (long k = 1; steady::now() < t0 + std::chrono::milliseconds(long(seconds * 1000)); ++k) {
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(long(k * period_ms * 1000)));
        steady::time_point now = steady::now();
        bare.push_back(
            std::abs(std::chrono::duration<double, std::milli>(now - last).count() - period_ms));
        last = now;
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    double bare_cpu_s =
        double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    double bare_wall_s = std::chrono::duration<double>(steady::now() - t0).count();
    Spread a = spread(ours), b = spread(bare);
    // On the real clock the halves come in bursts (up to 50 ms late, in order): the error
    // is the bursts' shape, not jitter.
    std::printf("interrupt spacing error, ms     p50     p99     max   (%zu halves, in bursts)\n",
                ours.size());
    std::printf("  system thread (hlt, sbisr) %7.3f %7.3f %7.3f\n", a.p50, a.p99, a.max);
    std::printf("  bare sleep_until reference %7.3f %7.3f %7.3f   ratio p99 %.2f\n", b.p50, b.p99,
                b.max, b.p99 > 0 ? a.p99 / b.p99 : 0);
    std::printf("  lost halves %llu\n", (unsigned long long)m.card->lost_halves());
    // What waking once a half costs this host by itself: the floor under the waterfall's CPU.
    std::printf("  the bare thread alone, waking %.0f times a second: CPU %.2f %% of one core\n",
                1000 / period_ms, 100 * bare_cpu_s / bare_wall_s);
    // The floor under bursts: one wake every 50 ms, all the halves due then taken at once.
    {
        constexpr double burst_ms = 50;
        steady::time_point b0 = steady::now();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        for (long k = 1; steady::now() < b0 + std::chrono::milliseconds(long(seconds * 1000)); ++k)
            std::this_thread::sleep_until(b0 + std::chrono::microseconds(long(k * burst_ms * 1000)));
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        double cpu_s = double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
        double wall_s = std::chrono::duration<double>(steady::now() - b0).count();
        std::printf("  the bare thread alone, waking %.0f times a second: CPU %.2f %% of one core\n",
                    1000 / burst_ms, 100 * cpu_s / wall_s);
    }
    m.clock.stop();
}

void settxdn_timing(const std::vector<std::string> &env) {
    for (const std::string &e : env)
        putenv(strdup(e.c_str()));
    machine::Machine::Config config;
    config.clock = machine::Clock::Kind::real;
    config.headless = true;
    machine::install_machine(std::make_unique<machine::Machine>(config));
    machine::Machine &m = machine::pc();
    std::string error;
    auto playback = host::open_device_playback("", error);
    m.card =
        std::make_unique<machine::Sb16>(machine::Sb16::Config{}, m, nullptr, std::move(playback));
    m.card->attach();
    host::raise_realtime_priority();
    m.clock.start();
    dma_buffer();
    std::printf("end of a transmission (3 s of tone), ms: putdat -> end of settxdn\n");
    for (int round = 0; round < 3; ++round) {
        basesamplerate = txrate;
        initdsp_tx();
        for (int i = 0; i < 3 * txrate; ++i)
            putdat(int(8000 * std::sin(2 * M_PI * 900 * i / txrate)));
        steady::time_point t0 = steady::now();
        settxdn();
        double ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
        std::printf("  %.1f\n", ms);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    m.clock.stop();
}

} // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    char pattern[] = "/tmp/mthell-realtime-bench-XXXXXX";
    dir = mkdtemp(pattern);
    write_signal(dir + "/signal.wav", seconds + 10);
    std::printf("real-time benchmark, %.0f s runs, in %s\n\n", seconds, dir.c_str());

    // The sound server and the X server.
    std::string socket = dir + "/native";
    pid_t pulse = start_background(
        {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
         "--disable-shm=yes", "--realtime=yes",
         "--load=module-null-sink sink_name=radio rate=48000 channels=1",
         "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
        {"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir});
    int fds[2];
    if (pipe(fds) != 0) return 1;
    pid_t x = start_background({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                "1280x1024x24", "-nolisten", "tcp"},
                               {}, fds[1]);
    close(fds[1]);
    char number[16] = {};
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 15000) > 0) (void)!read(fds[0], number, sizeof number - 1);
    std::string display = std::string(":") + std::string(number, std::strcspn(number, "\n"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<std::string> audio = {"PULSE_SERVER=unix:" + socket, "SDL_AUDIODRIVER=pulseaudio"};
    run({"pactl", "set-default-source", "radio.monitor"}, audio, dir);

    interrupt_spacing(std::min(seconds, 20.0));
    std::printf("\n");

    // The waterfall, headless and in the window.
    std::string wait = "wait " + std::to_string(seconds) + "\n";
    write_file(dir + "/keys.txt", "line G4ABC\nline 2\n" + wait + "key Esc\nline 7\n");
    // The reference first, so that each run's line can give its ratio: parec recording the
    // monitor as long, stopped at the end as the runs are.
    std::string parec_wakeups;
    double parec_steady = -1;
    Run ref = run({"parec", "-d", "radio.monitor", "--rate=48000", "--channels=1", "/dev/null"},
                  audio, dir, [&](pid_t pid) {
                      count_wakeups(5, std::max(6.0, seconds - 1), parec_wakeups,
                                    &parec_steady)(pid);
                      std::this_thread::sleep_for(std::chrono::seconds(1));
                      kill(pid, SIGTERM);
                  });
    auto times_parec = [&](double share) {
        static char text[32];
        if (share < 0 || parec_steady <= 0) return "?";
        std::snprintf(text, sizeof text, "%5.1fx", share / parec_steady);
        return static_cast<const char *>(text);
    };
    std::printf("waterfall %.0f s         CPU of one core: whole run, steady (x parec)   lost "
                "halves  capture underruns\n",
                seconds);
    std::printf("  %-16s          %6.2f %%, %6.3f %%           (parec recording the monitor "
                "as long; wakeups: %s)\n",
                "reference", 100 * ref.cpu_s / ref.wall_s, 100 * parec_steady,
                parec_wakeups.c_str());
    std::vector<std::string> wakeup_lines;
    for (bool device : {false, true})
        for (bool window : {false, true}) {
            unlink((dir + "/DEFAULT.TXT").c_str());
            std::vector<std::string> env = audio;
            env.push_back(window ? "DISPLAY=" + display : "DISPLAY=");
            std::vector<std::string> args = {
                MTHELL_BINARY, "--display", window ? "sdl" : "headless", "--keys", "keys.txt",
                "--trace",     "trace.txt"};
            if (!device) args.insert(args.end(), {"--rx", "signal.wav"});
            std::string wakeups;
            std::string x_stat = "/proc/" + std::to_string(x) + "/stat";
            double x_cpu = stat_cpu_s(x_stat);
            double steady_share = -1;
            Run r = run(args, env, dir,
                        count_wakeups(5, std::max(6.0, seconds - 1), wakeups, &steady_share));
            x_cpu = stat_cpu_s(x_stat) - x_cpu;
            std::string trace = read_file(dir + "/trace.txt");
            std::string name =
                std::string(device ? "server " : "WAV ") + (window ? "window" : "headless");
            std::string underruns = trace_value(trace, "capture-underrun");
            std::printf("  %-16s status %d %6.2f %%, %6.3f %% (%s)   %-12s %s\n", name.c_str(),
                        r.status, 100 * r.cpu_s / r.wall_s, 100 * steady_share,
                        times_parec(steady_share), trace_value(trace, "lost-halves").c_str(),
                        underruns == "?" ? "0" : underruns.c_str());
            // The window's own share: the frames it showed and its thread's CPU once open
            // (from its last trace line), and what the X server spent meanwhile.
            unsigned long long frames = 0;
            double display_ms = 0;
            if (window &&
                std::sscanf(trace_value(trace, "window-frames").c_str(), "%llu, %lf", &frames,
                            &display_ms) == 2 &&
                frames > 0)
                std::printf("    display thread %.2f %% (%.0f frames a second, %.3f ms of CPU a "
                            "frame); X server %.2f %%\n",
                            display_ms / 10 / r.wall_s, double(frames) / r.wall_s,
                            display_ms / double(frames), 100 * x_cpu / r.wall_s);
            wakeup_lines.push_back(name + ": " + wakeups);
        }
    std::printf("  wakeups per second of each thread:\n");
    for (const std::string &line : wakeup_lines)
        std::printf("    %s\n", line.c_str());
    {
        // The stream path: 48 kHz UDP as gqrx sends it, from before the run to after it.
        unlink((dir + "/DEFAULT.TXT").c_str());
        constexpr int port = 17355;
        std::thread sender(send_udp, port, seconds + 6);
        std::vector<std::string> env = audio;
        env.push_back("DISPLAY=");
        // The reader thread's own share, sampled a second before the run ends.
        double reader_cpu_s = -1, reader_wall_s = seconds - 1;
        std::string udp_wakeups;
        double udp_steady = -1;
        Run r = run({MTHELL_BINARY, "--display", "headless", "--keys", "keys.txt", "--rx",
                     "udp:" + std::to_string(port), "--trace", "trace.txt"},
                    env, dir, [&](pid_t pid) {
                        count_wakeups(5, std::max(6.0, reader_wall_s), udp_wakeups,
                                      &udp_steady)(pid);
                        reader_cpu_s = thread_cpu_s(pid, "capture");
                    });
        sender.join();
        std::string trace = read_file(dir + "/trace.txt");
        std::printf("  %-16s status %d %6.2f %%, %6.3f %% (%s)   %s   (--rx udp, 48 kHz: "
                    "rx-stall %d; its reader thread %.2f %%)\n",
                    "udp", r.status, 100 * r.cpu_s / r.wall_s, 100 * udp_steady,
                    times_parec(udp_steady),
                    trace_value(trace, "lost-halves").c_str(), count_events(trace, "rx-stall"),
                    100 * reader_cpu_s / reader_wall_s);
        std::printf("    wakeups per second of each thread: %s\n", udp_wakeups.c_str());
    }
    std::printf("\n");

    // A transmission into the null sink.
    std::string text;
    for (int i = 0; i < int(seconds / 8); ++i)
        text += "CQ CQ DE G4ABC ";
    write_file(dir + "/keys.txt",
               "line G4ABC\nline 5\ntext " + text + "\n" + wait + "key Esc\nline 7\n");
    unlink((dir + "/DEFAULT.TXT").c_str());
    std::string tx_wakeups;
    Run t =
        run({MTHELL_BINARY, "--display", "headless", "--keys", "keys.txt", "--trace", "trace.txt"},
            audio, dir, count_wakeups(5, std::max(6.0, seconds - 1), tx_wakeups));
    std::string trace = read_file(dir + "/trace.txt");
    std::printf(
        "transmission %.0f s into the null sink: status %d, CPU %.2f %%, playback underruns %s,\n"
        "  card stopped -> device played it all (line dropped): %.0f ms\n",
        seconds, t.status, 100 * t.cpu_s / t.wall_s,
        trace_value(trace, "playback-underruns").c_str(),
        1000 * (trace_time(trace, "playback-drained") - trace_time(trace, "playback-stop")));
    std::printf("  wakeups per second of each thread: %s\n\n", tx_wakeups.c_str());
    std::fflush(stdout);

    settxdn_timing(audio);
    stop(x);
    stop(pulse);
    return 0;
}
