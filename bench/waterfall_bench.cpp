// The waterfall's cost. First one spectrum line in process, step by step (capture read,
// transform, mapping and the 256 line draws), against the time the line's audio lasts.
// Then the whole program: ten minutes of 5000 Hz audio through the waterfall, headless on
// the virtual clock, as a multiple of real time, beside sox drawing a spectrogram of the
// same file.
#include <benchmark/benchmark.h>

#include "collector.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

void draw(int lc) {
    float nsf = float(nsamples);
    int step1 = nsamples < 512 ? 256 / (nsamples / 2) : 1;
    for (int i = botty; i <= botty + 255; i++) {
        int colref = intensity(i, nsf);
        int step2 = (i - botty) * step1;
        moveto(lc, 256 - step2);
        setcolor(colref);
        lineto(lc, 256 - step2 + step1 - 1);
    }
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

// Ten minutes of noise with a few tones at 5000 Hz.
bool make_recording(const std::string &path, double seconds) {
    SF_INFO info{};
    info.samplerate = rxrate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<short> s(std::size_t(seconds * rxrate));
    unsigned seed = 1;
    for (std::size_t t = 0; t < s.size(); t++) {
        seed = seed * 1103515245u + 12345u;
        double noise = double(int(seed >> 16 & 0x7FFF) - 16384) / 16384.0 * 500;
        double tone = 4000 * std::sin(2 * M_PI * 900 * double(t) / rxrate) +
                      3000 * std::sin(2 * M_PI * 1500 * double(t) / rxrate);
        s[t] = short(noise + tone);
    }
    bool ok = sf_write_short(f, s.data(), sf_count_t(s.size())) == sf_count_t(s.size());
    return sf_close(f) == 0 && ok;
}

void whole_program() {
    const double minutes = 10;
    char dir[] = "/tmp/waterfall-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    std::string d = dir;
    if (!make_recording(d + "/rx.wav", minutes * 60)) {
        std::fprintf(stderr, "cannot write %s/rx.wav\n", dir);
        return;
    }
    FILE *f = std::fopen((d + "/DEFAULT.TXT").c_str(), "w");
    std::fprintf(f, "1\n1\n1\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4XYZ\n1\n0\n");
    std::fclose(f);
    f = std::fopen((d + "/keys.txt").c_str(), "w");
    std::fprintf(f, "line 2\nwait rx-end\nkey Esc\nline 7\n");
    std::fclose(f);
    std::string ours = "cd " + d +
                       " && " MTHELL_BINARY
                       " --display headless --clock virtual --rx rx.wav --keys keys.txt"
                       " >/dev/null";
    // sox's default picture has 800 columns; the second run asks for the waterfall's own
    // resolution: a 512-point transform (257 rows) every 102.4 ms.
    std::string sox = "sox " + d + "/rx.wav -n spectrogram -o " + d + "/sox.png";
    std::string soxlines =
        "sox " + d + "/rx.wav -n spectrogram -y 257 -X 9.765625 -o " + d + "/sox-lines.png";
    double t_ours = seconds_of(ours);
    double t_sox = seconds_of(sox);
    double t_soxlines = seconds_of(soxlines);
    std::printf("\n10 minutes of 5000 Hz audio through the waterfall (512 samples, log law):\n");
    std::printf("%-34s %10s %16s\n", "", "seconds", "x real time");
    if (t_ours > 0)
        std::printf("%-34s %10.2f %16.1f\n", "mthell headless, virtual clock", t_ours,
                    minutes * 60 / t_ours);
    if (t_sox > 0)
        std::printf("%-34s %10.2f %16.1f\n", "sox -n spectrogram", t_sox, minutes * 60 / t_sox);
    if (t_soxlines > 0)
        std::printf("%-34s %10.2f %16.1f\n", "sox -n spectrogram -y 257 -X 9.77", t_soxlines,
                    minutes * 60 / t_soxlines);
    if (t_ours > 0 && t_sox > 0) std::printf("mthell / sox time ratio: %.2f\n", t_ours / t_sox);
    if (t_ours > 0 && t_soxlines > 0)
        std::printf("mthell / sox (same resolution) time ratio: %.2f\n", t_ours / t_soxlines);
    std::system(("rm -rf " + d).c_str());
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
    whole_program();
    return 0;
}
