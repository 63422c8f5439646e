// How fast audio moves through the driver and the virtual card in virtual time: putdat ->
// ring -> DMA -> card -> WAV file, and WAV file -> card -> DMA -> ring -> getdat (a file at
// the card's rate, and one at 44100 Hz stereo that is mixed and converted). Each reports
// samples per second and that rate as a multiple of real time at the card's rate
// (x_realtime: 11025 for playback, 5000 for capture). The references move the same samples
// between a buffer and a WAV file with libsndfile alone, in the card's block sizes: the
// floor for any program that writes or reads these files.
//
// The stream path beside the file path: the same 48 kHz mono samples as raw bytes through a
// named pipe (as an SDR program hands them on), and as a WAV file.
#include <benchmark/benchmark.h>
#include "collector.h"
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/dos.h"
#include "platform/host/audio/card_setup.h"
#include "platform/machine/machine.h"
#include "shell/screens.h"
#include "shell/settings.h"
#include "sound/sb16.h"

namespace {

constexpr int tx_rate = 11025, rx_rate = 5000;
// Capture runs a fixed number of one-second iterations, all inside the input files (a used
// up file would capture silence and measure nothing).
constexpr int capture_iterations = 100;
constexpr int seconds_of_input = capture_iterations + 10;

std::string scratch(const char *name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/mthell-sound-bench-" + name;
}

void write_tone(const std::string &path, int rate, int channels, int seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<std::int16_t> frames(std::size_t(rate) * std::size_t(channels));
    for (int s = 0; s < seconds; ++s) {
        for (int k = 0; k < rate; ++k)
            for (int c = 0; c < channels; ++c)
                frames[std::size_t(k * channels + c)] =
                    std::int16_t(8000 * std::sin(2 * M_PI * 900 * double(k) / rate));
        sf_writef_short(f, frames.data(), rate);
    }
    sf_close(f);
}

// A virtual PC whose card plays into a WAV file and captures from `rx`.
void boot(const std::string &rx, const std::string &raw_rate = "") {
    machine::Machine::Config config;
    config.clock = machine::Clock::Kind::virtual_time;
    config.headless = true;
    machine::install_machine(std::make_unique<machine::Machine>(config));
    std::string error;
    auto capture = host::open_capture(rx, raw_rate, true, error);
    auto playback = host::open_playback(scratch("tx.wav"), true, error);
    if (!capture || !playback) {
        std::fprintf(stderr, "sound_bench: %s\n", error.c_str());
        std::exit(1);
    }
    machine::install_card(machine::pc(), machine::Sb16::Config{}, std::move(capture),
                          std::move(playback));
    allocdma();
    std::memset(data, 0, dmabufsize);
    decim = 1;
}

void report(benchmark::State &state, double samples_per_iteration, int rate) {
    double n = samples_per_iteration * double(state.iterations());
    state.counters["samples/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(n / rate, benchmark::Counter::kIsRate);
}

std::vector<std::int16_t> one_second_tone(int rate) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(rate));
    for (int k = 0; k < rate; ++k)
        s[std::size_t(k)] = std::int16_t(8000 * std::sin(2 * M_PI * 900 * double(k) / rate));
    return s;
}

void BM_putdat_card_wav(benchmark::State &state) {
    boot(scratch("rx5000.wav"));
    std::vector<std::int16_t> tone = one_second_tone(tx_rate);
    basesamplerate = tx_rate;
    initdsp_tx();
    for (auto _ : state)
        for (std::int16_t s : tone) putdat(s);
    settxdn();
    report(state, double(tone.size()), tx_rate);
}
BENCHMARK(BM_putdat_card_wav)->Unit(benchmark::kMillisecond);

void capture_from(benchmark::State &state, const char *file, const std::string &raw_rate = "") {
    boot(scratch(file), raw_rate);
    basesamplerate = rx_rate;
    initdsp_rx();
    long sum = 0;
    for (auto _ : state)
        for (int i = 0; i < rx_rate; ++i) sum += getdat();
    benchmark::DoNotOptimize(sum);
    if (machine::pc().card->capture_ended()) state.SkipWithError("the input file ran out");
    setrxdn();
    report(state, rx_rate, rx_rate);
}

void BM_wav_card_getdat(benchmark::State &state) { capture_from(state, "rx5000.wav"); }
BENCHMARK(BM_wav_card_getdat)->Unit(benchmark::kMillisecond)->Iterations(capture_iterations);

void BM_wav44100_stereo_card_getdat(benchmark::State &state) {
    capture_from(state, "rx44100.wav");
}
BENCHMARK(BM_wav44100_stereo_card_getdat)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(capture_iterations);

void BM_wav48000_card_getdat(benchmark::State &state) { capture_from(state, "rx48000.wav"); }
BENCHMARK(BM_wav48000_card_getdat)->Unit(benchmark::kMillisecond)->Iterations(capture_iterations);

// The same samples as raw bytes through a named pipe, written by a thread of their own.
void BM_pipe48000_raw_card_getdat(benchmark::State &state) {
    std::string fifo = scratch("rx48000.fifo");
    std::remove(fifo.c_str());
    mkfifo(fifo.c_str(), 0600);
    std::thread writer([fifo] {
        SF_INFO info{};
        SNDFILE *f = sf_open(scratch("rx48000.wav").c_str(), SFM_READ, &info);
        int fd = open(fifo.c_str(), O_WRONLY);
        std::vector<std::int16_t> block(4096);
        sf_count_t n;
        while ((n = sf_readf_short(f, block.data(), sf_count_t(block.size()))) > 0)
            if (write(fd, block.data(), std::size_t(n) * 2) < 0) break;
        close(fd);
        sf_close(f);
    });
    capture_from(state, "rx48000.fifo", "48000");
    machine::pc().card.reset(); // closes the pipe, so the writer ends
    writer.join();
    std::remove(fifo.c_str());
}
BENCHMARK(BM_pipe48000_raw_card_getdat)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(capture_iterations);

// References: libsndfile alone, in the card's blocks (4096 samples out, 32 in).
void BM_reference_wav_write(benchmark::State &state) {
    std::vector<std::int16_t> tone = one_second_tone(tx_rate);
    SF_INFO info{};
    info.samplerate = tx_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(scratch("ref.wav").c_str(), SFM_WRITE, &info);
    sf_command(f, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    for (auto _ : state)
        for (std::size_t at = 0; at < tone.size(); at += 4096)
            sf_writef_short(f, tone.data() + at,
                            sf_count_t(std::min<std::size_t>(4096, tone.size() - at)));
    sf_close(f);
    report(state, double(tone.size()), tx_rate);
}
BENCHMARK(BM_reference_wav_write)->Unit(benchmark::kMillisecond);

void BM_reference_wav_read(benchmark::State &state) {
    SF_INFO info{};
    SNDFILE *f = sf_open(scratch("rx5000.wav").c_str(), SFM_READ, &info);
    std::int16_t block[32];
    long sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < rx_rate; i += 32) {
            if (sf_readf_short(f, block, 32) < 32) sf_seek(f, 0, SEEK_SET);
            for (std::int16_t s : block) sum += s;
        }
    }
    benchmark::DoNotOptimize(sum);
    sf_close(f);
    report(state, rx_rate, rx_rate);
}
BENCHMARK(BM_reference_wav_read)->Unit(benchmark::kMillisecond)->Iterations(capture_iterations);

} // namespace

int main(int argc, char **argv) {
    std::signal(SIGPIPE, SIG_IGN); // the pipe's writer meets the reader's end
    write_tone(scratch("rx5000.wav"), rx_rate, 1, seconds_of_input);
    write_tone(scratch("rx44100.wav"), 44100, 2, seconds_of_input);
    write_tone(scratch("rx48000.wav"), 48000, 1, seconds_of_input);
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    // Time per iteration (one second of input at the card's rate) of the stream beside the file.
    auto &pipe = collector.ns["BM_pipe48000_raw_card_getdat"], &file = collector.ns["BM_wav48000_card_getdat"];
    if (!pipe.empty() && !file.empty())
        std::printf("\n48 kHz into getdat, one second of input: raw pipe %.3f ms, WAV file %.3f ms, "
                    "pipe / file = %.2f (goal <= 1.2)\n",
                    pipe.begin()->second, file.begin()->second,
                    pipe.begin()->second / file.begin()->second);
    for (const char *f : {"rx5000.wav", "rx44100.wav", "rx48000.wav", "tx.wav", "ref.wav"})
        std::remove(scratch(f).c_str());
    return 0;
}
