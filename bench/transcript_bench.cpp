// The MT-Hell reader: how well it reads and what it costs. Run by hand, pinned to one core:
//   taskset -c 5 build/bench/transcript_bench [cer] [program] [realtime]   (default: all three)
// and it prints:
//  - cer: the character error rate against SNR (each tone's power over the noise's in
//    2500 Hz), Fast and Slow, on frequency (centre 950 / 870 Hz) and 60 Hz off drifting
//    3 Hz a minute, 200 characters of mixed text a point, generated at 5000 Hz and fed
//    straight to reader::Reader; beside each point the goal (at most 1 % from -10 dB
//    up for Fast, from -15 dB up for Slow) and the reader's CPU per second of audio, beside
//    a bare bank of seven matched filters on a comb already known (the least any reader of
//    one signal must do);
//  - program: the same 10-minute recording through the waterfall, headless on the virtual
//    clock, with and without --transcript: median wall time of 5 runs each, and the ratio;
//  - realtime: a 30 s run on the real clock with --transcript, --rx a WAV paced by the card:
//    the CPU share of one core of the thread named "transcript" beside the whole process's,
//    and the whole process's without --transcript.
// The parts that run the program skip themselves, saying so, when it refuses --transcript.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_files.h"
#include "bench_process.h"
#include "hell_signal.h"
#include "reader/reader.h"

namespace {

using hell_signal::Band;
using hell_signal::Signal;
using reader::Speed;
using steady = std::chrono::steady_clock;
constexpr int rate = 5000;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return NAN;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Reading {
    std::vector<std::string> texts;
    double cpu_s = 0;
};

// The band through a Reader in the card's halves of 256 samples, timed on this thread.
Reading read_band(const std::vector<std::int16_t> &s) {
    Reading r;
    double t0 = thread_cpu_now();
    reader::Reader reader(rate);
    for (std::size_t at = 0; at < s.size(); at += 256) {
        reader.feed(s.data() + at, std::min<std::size_t>(256, s.size() - at));
        for (auto &l : reader.take_lines())
            r.texts.push_back(l.text);
    }
    reader.finish();
    for (auto &l : reader.take_lines())
        r.texts.push_back(l.text);
    r.cpu_s = thread_cpu_now() - t0;
    return r;
}

// The reference: seven tones mixed down and summed over each column at a comb known in
// advance, powers kept, nothing decided.
double bare_filters_cpu_s(const std::vector<std::int16_t> &s, double centre_hz, double df,
                          long spc) {
    double t0 = thread_cpu_now();
    std::complex<float> rot[7], ph[7], acc[7];
    for (int j = 0; j < 7; j++) {
        rot[j] = std::polar(1.0f, float(-2 * M_PI * (centre_hz + (j - 3) * df) / rate));
        ph[j] = 1;
    }
    volatile float sink = 0;
    long n = 0;
    for (std::int16_t v : s) {
        for (int j = 0; j < 7; j++) {
            acc[j] += float(v) * ph[j];
            ph[j] *= rot[j];
        }
        if (++n == spc) {
            for (int j = 0; j < 7; j++) {
                sink = sink + std::norm(acc[j]);
                acc[j] = 0;
                ph[j] /= std::abs(ph[j]);
            }
            n = 0;
        }
    }
    return thread_cpu_now() - t0;
}

void cer_table() {
    const std::string text = hell_signal::mixed_text(200);
    std::printf("Character error rate against SNR, %zu characters of mixed text a point, "
                "5000 Hz straight to the reader:\n",
                text.size());
    std::printf("(the reader's CPU in ms per second of audio, median of 3: 10 ms/s is 1 %% of one "
                "core;\n a transcript line cut at 78 characters inside a word counts one edit, "
                "0.5 %% of 200)\n");
    std::printf("%-5s %-22s %6s %8s %8s %6s %6s %11s %11s\n", "speed", "signal", "SNR dB", "CER %",
                "goal %", "met", "lines", "reader ms/s", "bare ms/s");
    for (Speed speed : {Speed::fast, Speed::slow}) {
        for (bool off : {false, true}) {
            for (double snr : {10.0, 0.0, -5.0, -10.0, -15.0}) {
                Signal s{text, speed, speed == Speed::fast ? 950.0 : 870.0, 0, 1};
                if (off) {
                    s.centre_hz += 60;
                    s.drift_hz_per_min = 3;
                }
                Band band;
                band.rate = rate;
                band.signals = {s};
                band.snr_db = snr;
                band.seed = std::uint64_t(100 + snr);
                std::vector<std::int16_t> samples = hell_signal::render(band);
                double audio_s = double(samples.size()) / rate;
                // The reading is the same each time; its cost is the median of three.
                Reading r = read_band(samples);
                std::vector<double> cpu = {r.cpu_s, read_band(samples).cpu_s,
                                           read_band(samples).cpu_s};
                r.cpu_s = median(cpu);
                double bare =
                    bare_filters_cpu_s(samples, s.centre_hz, hell_signal::row_step_hz(speed),
                                       hell_signal::column_samples(speed, rate));
                double cer = hell_signal::char_error_rate(text, r.texts);
                bool goal = snr >= (speed == Speed::fast ? -10.0 : -15.0);
                char where[40];
                std::snprintf(where, sizeof where, off ? "%.0f Hz, 3 Hz/min" : "%.0f Hz",
                              s.centre_hz);
                std::printf("%-5s %-22s %6.0f %8.2f %8s %6s %6zu %11.3f %11.3f\n",
                            reader::speed_name(speed), where, snr, 100 * cer,
                            goal ? "<= 1" : "-", goal ? (cer <= 0.01 ? "yes" : "NO") : "",
                            r.texts.size(), 1000 * r.cpu_s / audio_s, 1000 * bare / audio_s);
                std::fflush(stdout);
            }
        }
    }
}

// ---- The program.

bool write_wav(const std::string &path, const std::vector<std::int16_t> &s) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    bool ok = sf_write_short(f, s.data(), sf_count_t(s.size())) == sf_count_t(s.size());
    return sf_close(f) == 0 && ok;
}

// The program in dir with args, its standard error in err.txt there.
Run run_program(const std::string &dir, std::vector<std::string> args,
                const std::function<void(pid_t)> &watch = {}) {
    args.insert(args.begin(), MTHELL_BINARY);
    return run(args, {}, dir, watch, "err.txt");
}

const char *settings = "1\n1\n1\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4XYZ\n1\n0\n";

// A station directory with the settings saved and rx.wav: Fast MT-Hell at 0 dB for seconds.
std::string station(const std::string &name, double seconds, std::string &sent) {
    std::string dir = "/tmp/transcript-bench-" + name + "-XXXXXX";
    std::vector<char> d(dir.begin(), dir.end());
    d.push_back(0);
    if (!mkdtemp(d.data())) return "";
    dir = d.data();
    write_file(dir + "/DEFAULT.TXT", settings);
    // About 0.65 s a character at the Fast speed.
    sent = hell_signal::mixed_text(std::size_t(seconds / 0.7), 9);
    Band band;
    band.signals = {Signal{sent, Speed::fast, 950, 0, 2}};
    band.snr_db = 0;
    band.min_seconds = seconds;
    write_wav(dir + "/rx.wav", hell_signal::render(band));
    return dir;
}

// Whether the program takes --transcript; why says what it answered when it does not.
bool takes_transcript(std::string &why) {
    std::string sent;
    std::string dir = station("probe", 1, sent);
    write_file(dir + "/keys.txt", "line 2\nwait rx-end\nkey Esc\nline 7\n");
    Run r = run_program(dir, {"--display", "headless", "--clock", "virtual", "--rx", "rx.wav",
                              "--keys", "keys.txt", "--transcript", "t.txt"});
    why = read_file(dir + "/err.txt");
    {
        std::error_code gone;
        std::filesystem::remove_all(dir, gone);
    }
    return r.status == 0;
}

void program_runs() {
    constexpr int runs = 5;
    std::string sent;
    std::string dir = station("virtual", 600, sent);
    write_file(dir + "/keys.txt", "line 2\nwait rx-end\nkey Esc\nline 7\n");
    std::vector<std::string> plain = {"--display", "headless", "--clock", "virtual",
                                      "--rx",      "rx.wav",   "--keys",  "keys.txt"};
    std::vector<std::string> with = plain;
    with.insert(with.end(), {"--transcript", "t.txt"});
    std::vector<double> t_plain, t_with, ratio;
    for (int i = 0; i < runs; i++) {
        // A transcript goes on at the end of the file it is given: a new one each run.
        std::remove((dir + "/t.txt").c_str());
        Run a = run_program(dir, plain), b = run_program(dir, with);
        if (a.status != 0 || b.status != 0) {
            std::printf("  a run failed (status %d / %d): %s\n", a.status, b.status,
                        read_file(dir + "/err.txt").c_str());
            break;
        }
        t_plain.push_back(a.wall_s);
        t_with.push_back(b.wall_s);
        ratio.push_back(b.wall_s / a.wall_s);
    }
    std::vector<std::string> texts;
    for (const auto &l : hell_signal::parse_transcript(read_file(dir + "/t.txt")))
        texts.push_back(l.text);
    std::printf("\n10-minute recording (Fast at 0 dB) on the waterfall, headless, virtual clock, "
                "median of %d runs each:\n",
                runs);
    std::printf("  %-26s %8.3f s\n  %-26s %8.3f s\n  %-26s %8.3f   (its transcript: %zu lines, "
                "CER %.2f %% of %zu characters)\n",
                "waterfall", median(t_plain), "waterfall + --transcript", median(t_with),
                "ratio with/without", median(ratio), texts.size(),
                100 * hell_signal::char_error_rate(sent, texts), sent.size());
    std::fflush(stdout);
    {
        std::error_code gone;
        std::filesystem::remove_all(dir, gone);
    }
}

void realtime_run() {
    constexpr double seconds = 30;
    std::string sent;
    std::string dir = station("real", seconds + 10, sent);
    write_file(dir + "/keys.txt",
               "line 2\nwait " + std::to_string(int(seconds)) + "\nkey Esc\nline 7\n");
    std::vector<std::string> plain = {"--display", "headless", "--clock", "real",
                                      "--rx",      "rx.wav",   "--keys",  "keys.txt"};
    std::vector<std::string> with = plain;
    with.insert(with.end(), {"--transcript", "t.txt"});
    // Shares sampled over the middle of the run, from 3 s in to a second before its end.
    double reader = -1, process = -1;
    auto watch = [&](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        double r0 = thread_cpu_s(pid, "transcript");
        double p0 = stat_cpu_s("/proc/" + std::to_string(pid) + "/stat");
        auto t0 = steady::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds - 4));
        double r1 = thread_cpu_s(pid, "transcript");
        double p1 = stat_cpu_s("/proc/" + std::to_string(pid) + "/stat");
        double dt = std::chrono::duration<double>(steady::now() - t0).count();
        reader = r0 < 0 || r1 < 0 ? -1 : (r1 - r0) / dt;
        process = (p1 - p0) / dt;
    };
    Run b = run_program(dir, with, watch);
    double reader_share = reader, process_share = process;
    Run a = run_program(dir, plain, watch);
    std::printf("\n%.0f s on the real clock, headless, --rx a WAV paced by the card (Fast at "
                "0 dB), CPU of one core over the middle of the run (in clock ticks of %.0f ms):\n",
                seconds, 1000.0 / double(sysconf(_SC_CLK_TCK)));
    if (reader_share < 0)
        std::printf("  thread \"transcript\"           not found (status %d)\n", b.status);
    else
        std::printf("  thread \"transcript\"          %7.3f %%   (goal: under 1 %%)\n",
                    100 * reader_share);
    std::printf("  whole process, --transcript   %7.3f %%   (status %d; whole run %.3f %%)\n",
                100 * process_share, b.status, 100 * b.cpu_s / b.wall_s);
    std::printf("  whole process, without        %7.3f %%   (status %d; whole run %.3f %%)\n",
                100 * process, a.status, 100 * a.cpu_s / a.wall_s);
    std::fflush(stdout);
    {
        std::error_code gone;
        std::filesystem::remove_all(dir, gone);
    }
}

} // namespace

int main(int argc, char **argv) {
    bool all = argc < 2, cer = all, program = all, realtime = all;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        cer |= a == "cer";
        program |= a == "program";
        realtime |= a == "realtime";
    }
    if (cer) cer_table();
    if (program || realtime) {
        std::string why;
        if (!takes_transcript(why)) {
            std::printf("\nThe program refuses --transcript; its runs are skipped: %s\n",
                        why.c_str());
            return 0;
        }
        if (program) program_runs();
        if (realtime) realtime_run();
    }
    return 0;
}
