// The waterfall's cost. First one spectrum line in process, step by step (capture read,
// transform, mapping and the column of 256 bins), against the time the line's audio lasts.
// Then the whole program: recordings of 10 and 60 minutes at 5000 Hz mono and at 44.1 kHz
// stereo through the waterfall, headless on the virtual clock, beside sox drawing the same
// picture of the same file.
#include <benchmark/benchmark.h>

#include "bench_recording.h"
#include "collector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sndfile.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/dos.h"
#include "platform/graphics.h"
#include "platform/host/audio/card_setup.h"
#include "platform/machine/machine.h"
#include "platform/machine/sb16.h"
#include "receive/spectrum.h"
#include "shell/screens.h"
#include "shell/settings.h"
#include "sound/sb16.h"

namespace {

constexpr int rxrate = 5000;

// A machine with the card capturing silence on the virtual clock, graphics on, and the
// analysis set up for n samples, as the waterfall has it between lines.
void setup(int n) {
    machine::Machine::Config config;
    config.clock = machine::Clock::Kind::virtual_time;
    config.headless = true;
    machine::install_machine(std::make_unique<machine::Machine>(config));
    machine::Machine &m = machine::pc();
    std::string error;
    m.card = std::make_unique<machine::Sb16>(machine::Sb16::Config{}, m,
                                             host::open_capture("device", "", true, error),
                                             host::open_playback("device", true, error));
    m.card->attach();
    data = (unsigned char far *)farmalloc(dmabufsize);
    ip = (std::int16_t far *)data;
    physical = std::uint32_t(FP_SEG(data)) * 16 + FP_OFF(data);
    nsamples = std::int16_t(n);
    windowtype = 3;
    lg = 1;
    arrayfac = 1;
    botty = 1;
    savefoursettings();
    reset_fft();
    basesamplerate = rxrate;
    initdsp_rx();
    setupgraph();
    printsettings();
}

void teardown() {
    setrxdn();
    closegraph();
}

// The line as the waterfall draws it: the colours of the 256 bins, then one column.
void draw(int lc) {
    float nsf = float(nsamples);
    int step1 = nsamples < 512 ? 256 / (nsamples / 2) : 1;
    std::uint8_t colours[256];
    intensities(botty, 256, nsf, colours);
    putcolumn(lc, 256, -step1, step1, 256, colours);
}

void whole_line(benchmark::State &state) {
    setup(int(state.range(0)));
    int lc = 0;
    for (auto _ : state) {
        readadc2(nsamples, arrayfac);
        fft();
        draw(lc);
        if (++lc == 580) lc = 0;
    }
    teardown();
}

void capture_only(benchmark::State &state) {
    setup(int(state.range(0)));
    for (auto _ : state)
        readadc2(nsamples, arrayfac);
    teardown();
}

void transform_only(benchmark::State &state) {
    setup(int(state.range(0)));
    for (auto _ : state) {
        fft();
        benchmark::ClobberMemory();
    }
    teardown();
}

void map_and_draw(benchmark::State &state) {
    setup(int(state.range(0)));
    int lc = 0;
    for (auto _ : state) {
        draw(lc);
        if (++lc == 580) lc = 0;
    }
    teardown();
}

BENCHMARK(whole_line)->Arg(32)->Arg(512)->Arg(2048);
BENCHMARK(capture_only)->Arg(32)->Arg(512)->Arg(2048);
BENCHMARK(transform_only)->Arg(32)->Arg(512)->Arg(2048);
BENCHMARK(map_and_draw)->Arg(32)->Arg(512)->Arg(2048);


double seconds_of(const std::string &command) {
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
        std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
        return -1;
    }
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? -1
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct WholeRun {
    double minutes;
    int rate, channels;
};

// One recording through the waterfall, headless on the virtual clock, and sox drawing the
// same picture: a 512-point transform (257 rows) every 512 samples at 5000 Hz, one column
// per waterfall line; a recording at another rate is mixed to mono and brought to 5000 Hz
// first, as the card's capture does. Runs alternate, ours then sox's, `pairs` times.
void whole_program(const WholeRun &r, int pairs) {
    char dir[] = "/tmp/waterfall-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    std::string d = dir;
    double seconds = r.minutes * 60;
    if (!make_recording(d + "/rx.wav", seconds, r.rate, r.channels)) {
        std::fprintf(stderr, "cannot write %s/rx.wav\n", dir);
        {
            std::error_code gone;
            std::filesystem::remove_all(d, gone);
        }
        return;
    }
    FILE *f = std::fopen((d + "/DEFAULT.TXT").c_str(), "w");
    std::fprintf(f, "1\n1\n1\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4XYZ\n1\n0\n");
    std::fclose(f);
    f = std::fopen((d + "/keys.txt").c_str(), "w");
    std::fprintf(f, "line 2\nwait rx-end\nkey Esc\nline 7\n");
    std::fclose(f);
    auto columns = long(seconds * rxrate / 512);
    // WATERFALL_BENCH_PROGRAM runs another build of the program (an earlier one, to compare).
    const char *program = std::getenv("WATERFALL_BENCH_PROGRAM");
    std::string ours = "cd " + d + " && " + (program && *program ? program : MTHELL_BINARY) +
                       " --display headless --clock virtual --rx rx.wav --keys keys.txt"
                       " >/dev/null";
    std::string convert = r.rate == rxrate && r.channels == 1 ? "" : " channels 1 rate 5000";
    std::string sox = "sox " + d + "/rx.wav -n" + convert + " spectrogram -x " +
                      std::to_string(columns) + " -y 257 -o " + d + "/sox.png";
    std::vector<double> t_ours, t_sox, ratio;
    for (int i = 0; i < pairs; i++) {
        double a = seconds_of(ours), b = seconds_of(sox);
        if (a <= 0 || b <= 0) break;
        t_ours.push_back(a);
        t_sox.push_back(b);
        ratio.push_back(a / b);
    }
    char what[64];
    std::snprintf(what, sizeof what, "%g min, %d Hz %s", r.minutes, r.rate,
                  r.channels == 1 ? "mono" : "stereo");
    if (ratio.empty())
        std::printf("%-26s %10s\n", what, "failed");
    else
        std::printf("%-26s %7ld %10.3f %10.3f %10.2f\n", what, columns, median(t_ours),
                    median(t_sox), median(ratio));
    std::fflush(stdout);
    {
        std::error_code gone;
        std::filesystem::remove_all(d, gone);
    }
}

void whole_programs() {
    constexpr int pairs = 5;
    std::printf("\nWhole runs through the waterfall (512 samples, log law) beside sox drawing the "
                "same picture,\nmedians of %d paired runs (pin with taskset -c N; goal: "
                "mthell/sox <= 0.5):\n",
                pairs);
    std::printf("%-26s %7s %10s %10s %10s\n", "recording", "columns", "mthell s", "sox s",
                "mthell/sox");
    std::vector<WholeRun> runs = {{10, rxrate, 1}, {60, rxrate, 1}, {10, 44100, 2}};
    // An hour of 44.1 kHz stereo is 635 MB of WAV and a minute of runs: asked for by name.
    if (const char *v = std::getenv("WATERFALL_BENCH_LONG"); v && *v == '1')
        runs.push_back({60, 44100, 2});
    for (const WholeRun &r : runs)
        whole_program(r, pairs);
}

} // namespace

int main(int argc, char **argv) {
    char dir[] = "/tmp/waterfall-line-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    std::printf("\nOne spectrum line (Blackman-Harris, log law), ns, and the line's audio time:\n");
    std::printf("%6s %12s %12s %12s %12s %14s %12s\n", "N", "capture", "transform", "map+draw",
                "whole line", "audio (ns)", "x real time");
    for (auto &[n, whole] : c.ns["whole_line"]) {
        double audio_ns = double(n) / rxrate * 1e9;
        std::printf("%6ld %12.0f %12.0f %12.0f %12.0f %14.0f %12.0f\n", n, c.ns["capture_only"][n],
                    c.ns["transform_only"][n], c.ns["map_and_draw"][n], whole, audio_ns,
                    audio_ns / whole);
    }
    std::remove((std::string(dir) + "/DEFAULT.TXT").c_str());
    if (chdir("/tmp") == 0) rmdir(dir);
    whole_programs();
    return 0;
}
