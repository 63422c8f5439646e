// A long unattended reception: the real program headless on the virtual clock, in the
// waterfall with a key script that holds, fed noise through a pipe on standard input
// (--rx - --rx-rate 5000) for HOURS of audio (default 24), with --record and --trace on.
// The noise is made here as it is written, so no input file is needed.
//   build/bench/soak_bench [HOURS]
// It prints the wall time and the multiple of real time, the peak and current resident
// memory of the program (VmHWM and VmRSS from /proc) at 1/24 of the run (1 h of 24 h)
// beside the same at its end, the trace's lost capture halves and exit status, and whether
// the recording reads back as the noise that was fed, sample for sample.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_files.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr int rxrate = 5000;             // the card's capture rate, and the pipe's
constexpr std::uint64_t seed = 0x50a4b3; // the same noise every run
constexpr double noise_sigma = 1000;     // about -30 dBFS
constexpr std::size_t chunk_samples = 8192;
constexpr std::size_t tail_limit = rxrate; // silence the card may take in after rx-end

// Noise close to Gaussian: the sum of four uniform 16-bit parts of one xorshift64* draw
// (Irwin-Hall), scaled to noise_sigma. Fast enough to feed the program far faster than it
// reads, and the same stream again from the same seed to check the recording.
class Noise {
  public:
    explicit Noise(std::uint64_t s) : state_(s) {}
    std::int16_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        std::uint64_t r = state_ * 0x2545F4914F6CDD1Dull;
        long sum = long(r & 0xFFFF) + long(r >> 16 & 0xFFFF) + long(r >> 32 & 0xFFFF) +
                   long(r >> 48 & 0xFFFF) - 2 * 65535;
        // The sum's standard deviation is 65536 / sqrt(3).
        double v = double(sum) * (noise_sigma * std::sqrt(3.0) / 65536.0);
        return std::int16_t(std::clamp(std::lround(v), -32768L, 32767L));
    }

  private:
    std::uint64_t state_;
};

// The time of the trace's first line with EVENT (and its details); negative when none.
double trace_time(const std::string &trace, const std::string &event) {
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::size_t blank = line.find(' ');
        if (blank != std::string::npos && line.substr(blank + 1) == event)
            return std::atof(line.c_str());
    }
    return -1;
}

struct Memory {
    long hwm_kb = -1, rss_kb = -1; // VmHWM and VmRSS
};

Memory memory_of(pid_t pid) {
    Memory m;
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) m.hwm_kb = std::atol(line.c_str() + 6);
        if (line.rfind("VmRSS:", 0) == 0) m.rss_kb = std::atol(line.c_str() + 6);
    }
    return m;
}

double mib(long kb) {
    return double(kb) / 1024;
}

// One moment of the run: audio fed so far, wall time, the program's memory.
struct Sample {
    double audio_s = 0, wall_s = 0;
    Memory memory;
};

bool write_all(int fd, const void *bytes, std::size_t n) {
    auto p = static_cast<const char *>(bytes);
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= std::size_t(k);
    }
    return true;
}

// What the recording holds beside what was fed: its frames, and how far it is the fed
// noise sample for sample followed by silence.
struct RecordingCheck {
    bool readable = false;
    std::string why;
    int rate = 0, channels = 0, format = 0;
    std::uint64_t frames = 0;
    std::uint64_t first_difference = 0; // the first frame that is neither; frames if none
};

RecordingCheck check_recording(const std::string &path, std::uint64_t fed) {
    RecordingCheck c;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        c.why = sf_strerror(nullptr);
        return c;
    }
    c.readable = true;
    c.rate = info.samplerate;
    c.channels = info.channels;
    c.format = info.format;
    c.frames = std::uint64_t(info.frames);
    c.first_difference = c.frames;
    Noise noise(seed);
    std::vector<short> buffer(std::size_t(1 << 16) * std::size_t(std::max(1, info.channels)));
    std::uint64_t at = 0;
    for (;;) {
        sf_count_t got = sf_readf_short(f, buffer.data(), 1 << 16);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got && c.first_difference == c.frames; ++i, ++at) {
            short want = at < fed ? noise.next() : 0;
            if (buffer[std::size_t(i) * std::size_t(info.channels)] != want)
                c.first_difference = at;
        }
        if (c.first_difference != c.frames) break;
    }
    sf_close(f);
    return c;
}

std::string duration(double seconds) {
    char b[64];
    double h = seconds / 3600;
    if (seconds >= 3600 && std::fabs(h - std::round(h)) < 1e-9)
        std::snprintf(b, sizeof b, "%.0f h", h);
    else if (seconds >= 3600)
        std::snprintf(b, sizeof b, "%.2f h", h);
    else
        std::snprintf(b, sizeof b, "%.1f min", seconds / 60);
    return b;
}

} // namespace

int main(int argc, char **argv) {
    double hours = argc > 1 ? std::atof(argv[1]) : 24;
    if (!(hours > 0)) {
        std::fprintf(stderr, "usage: %s [HOURS]  (hours of audio, default 24)\n", argv[0]);
        return 2;
    }
    const auto total = std::uint64_t(hours * 3600 * rxrate); // samples to feed
    const std::uint64_t early = std::min<std::uint64_t>(std::uint64_t(3600) * rxrate, total / 24);
    const std::uint64_t report_every = total / 24;

    char dirbuf[] = "/tmp/soak-bench-XXXXXX";
    if (!mkdtemp(dirbuf)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirbuf;
    // The FLAC recording of this noise takes about 12 of the 16 bits a sample; ask for room
    // for it as 16-bit samples.
    struct statvfs fs {};
    double need = double(total) * 2 * 1.2, room = 0;
    if (statvfs(dir.c_str(), &fs) == 0) room = double(fs.f_bavail) * double(fs.f_frsize);
    if (room < need) {
        std::fprintf(stderr, "%s has %.1f GB free; the recording needs up to %.1f GB\n",
                     dir.c_str(), room / 1e9, need / 1e9);
        std::filesystem::remove_all(dir);
        return 1;
    }

    // The ready settings for reception (Hanning, log law, half overlap), with a call sign
    // so that no prompt comes; the script opens the waterfall and holds until the input ends.
    write_file(dir + "/DEFAULT.TXT", "1\n2\n1\n0\n512\n2.800000\n3.000000\n0.000100\n"
                                     "0.000000\n1\nG4XYZ\n2\n0\n");
    write_file(dir + "/keys.txt", "line 2\nhold\n");

    std::signal(SIGPIPE, SIG_IGN); // a program that ends early shows as a failed write
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        std::perror("pipe");
        return 1;
    }
    auto start = steady::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(pipe_fds[0], 0);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        int null = open("/dev/null", O_WRONLY);
        int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 1);
        dup2(err, 2);
        execl(MTHELL_BINARY, MTHELL_BINARY, "--display", "headless", "--clock", "virtual", "--keys",
              "keys.txt", "--rx", "-", "--rx-rate", "5000", "--record", "rec.flac", "--trace",
              "trace.txt", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipe_fds[0]);
    auto now_s = [&] { return std::chrono::duration<double>(steady::now() - start).count(); };

    std::printf("soak: %s of noise (sigma %.0f) into the waterfall, headless, virtual clock, "
                "--rx - at %d Hz, --record FLAC, --trace\n",
                duration(double(total) / rxrate).c_str(), noise_sigma, rxrate);
    std::printf("%12s %10s %12s %12s %12s\n", "audio", "wall s", "x real time", "VmHWM MiB",
                "VmRSS MiB");
    std::fflush(stdout);

    Noise noise(seed);
    std::vector<std::int16_t> chunk(chunk_samples);
    std::uint64_t fed = 0, next_report = report_every;
    bool early_taken = false, fed_all = true;
    Sample at_early, at_end;
    while (fed < total) {
        std::size_t n = std::size_t(std::min<std::uint64_t>(chunk_samples, total - fed));
        for (std::size_t i = 0; i < n; ++i)
            chunk[i] = noise.next(); // little-endian host: the bytes are s16le
        if (!write_all(pipe_fds[1], chunk.data(), n * 2)) {
            fed_all = false;
            break;
        }
        fed += n;
        if (!early_taken && fed >= early) {
            at_early = Sample{double(fed) / rxrate, now_s(), memory_of(pid)};
            early_taken = true;
        }
        if (report_every > 0 && fed >= next_report) {
            Sample s{double(fed) / rxrate, now_s(), memory_of(pid)};
            std::printf("%12s %10.1f %12.0f %12.2f %12.2f\n", duration(s.audio_s).c_str(), s.wall_s,
                        s.audio_s / s.wall_s, mib(s.memory.hwm_kb), mib(s.memory.rss_kb));
            std::fflush(stdout);
            next_report += report_every;
        }
    }
    // The last samples are in the pipe or read: the program's memory at the end of the input.
    at_end = Sample{double(fed) / rxrate, now_s(), memory_of(pid)};
    close(pipe_fds[1]);
    int status = 0;
    struct rusage use {};
    wait4(pid, &status, 0, &use);
    double wall = now_s();
    double audio = double(fed) / rxrate;

    std::string trace = read_file(dir + "/trace.txt");
    std::string err = read_file(dir + "/err.txt");
    RecordingCheck rec = check_recording(dir + "/rec.flac", fed);

    std::printf("\n%-32s %14s %14s %12s\n", "", ("at " + duration(at_early.audio_s)).c_str(),
                ("at " + duration(at_end.audio_s)).c_str(), "end / early");
    std::printf("%-32s %14.1f %14.1f\n", "wall time, s", at_early.wall_s, at_end.wall_s);
    std::printf("%-32s %14.0f %14.0f\n", "x real time", at_early.audio_s / at_early.wall_s,
                at_end.audio_s / at_end.wall_s);
    double ratio = double(at_end.memory.hwm_kb) / double(at_early.memory.hwm_kb);
    std::printf("%-32s %14.2f %14.2f %12.3f   (goal: equal within 5 %%)\n",
                "VmHWM (peak resident), MiB", mib(at_early.memory.hwm_kb),
                mib(at_end.memory.hwm_kb), ratio);
    std::printf("%-32s %14.2f %14.2f %12.3f\n", "VmRSS (resident), MiB",
                mib(at_early.memory.rss_kb), mib(at_end.memory.rss_kb),
                double(at_end.memory.rss_kb) / double(at_early.memory.rss_kb));

    double cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                 double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    std::printf("\nwhole run: %.1f s wall for %s of audio, %.0f x real time; the program's CPU "
                "%.1f s, peak resident at exit (ru_maxrss) %.2f MiB\n",
                wall, duration(audio).c_str(), audio / wall, cpu, mib(use.ru_maxrss));
    if (!fed_all)
        std::printf("the program stopped reading after %s of the %s meant\n",
                    duration(audio).c_str(), duration(double(total) / rxrate).c_str());

    std::string lost = trace_value(trace, "lost-halves");
    std::printf("lost halves (trace): %s   (goal: 0)\n", lost.c_str());
    if (WIFEXITED(status))
        std::printf("exit status: %d (trace: exit %s)   (goal: 0)\n", WEXITSTATUS(status),
                    trace_value(trace, "exit").c_str());
    else
        std::printf("the program was ended by signal %d\n", WTERMSIG(status));
    std::printf("trace: rx-end at %.1f s, hold-end rx-end at %.1f s (the input: %.1f s)\n",
                trace_time(trace, "rx-end"), trace_time(trace, "hold-end rx-end"), audio);

    bool length_ok = false;
    if (!rec.readable) {
        std::printf("recording: cannot be read: %s\n", rec.why.c_str());
    } else {
        bool flac = (rec.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
        length_ok = rec.frames >= fed && rec.frames - fed < tail_limit;
        std::printf("recording: %s %d Hz %d channel(s), %llu samples = %s (fed %llu; %lld "
                    "more, taken in after rx-end)   (goal: the fed length, less than 1 s more)\n",
                    flac ? "FLAC" : "not FLAC", rec.rate, rec.channels,
                    (unsigned long long)rec.frames, duration(double(rec.frames) / rxrate).c_str(),
                    (unsigned long long)fed, (long long)rec.frames - (long long)fed);
        if (rec.first_difference == rec.frames)
            std::printf("recording: the fed noise sample for sample, then silence\n");
        else
            std::printf("recording: differs from the fed noise first at sample %llu (%.3f s)\n",
                        (unsigned long long)rec.first_difference,
                        double(rec.first_difference) / rxrate);
    }
    if (!err.empty()) std::printf("the program's standard error:\n%s", err.c_str());

    bool met = fed_all && early_taken && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               lost == "0" && ratio <= 1.05 && length_ok && rec.first_difference == rec.frames;
    std::printf("\ngoals %s\n", met ? "met" : "NOT met");
    std::filesystem::remove_all(dir);
    return 0;
}
