// How far the transmit synthesis keeps ahead of the card. mthellsend and cwid run through
// the real driver into a virtual card (virtual time, output discarded), so the figures
// include the ring writer, the DMA moves and the interrupts. Each reports samples per
// second and that rate as a multiple of the card's 11025 per second (x_realtime). The
// reference runs the same sines into a plain buffer with nothing else, the floor any
// direct synthesis of these tones has.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dos.h"
#include "platform/host/audio/audio.h"
#include "platform/host/audio/card_setup.h"
#include "platform/machine/machine.h"
#include "shell/screens.h"
#include "shell/settings.h"
#include "sound/sb16.h"
#include "transmit/mthell.h"

namespace {

constexpr double card_rate = 11025;
constexpr long fast_col = 1102, word_gap = 5512;
constexpr std::size_t ring_half = 4096;

class Discard : public host::PlaybackSink {
  public:
    void start(int) override {}
    void stop() override {}
    void write(const std::int16_t *, std::size_t) override {}
    void finish() override {}
};

// A virtual PC with the default card, the DMA buffer in one 64 KB page, the ramp filled.
void boot_card() {
    static bool booted = false;
    if (booted) return;
    booted = true;
    machine::Machine::Config config;
    config.clock = machine::Clock::Kind::virtual_time;
    config.headless = true;
    machine::install_machine(std::make_unique<machine::Machine>(config));
    machine::install_card(machine::pc(), machine::Sb16::Config{}, nullptr,
                          std::make_unique<Discard>());
    allocdma();
    std::memset(data, 0, dmabufsize);
    initrcos();
}

void report(benchmark::State &state, double samples_per_iteration) {
    double n = samples_per_iteration * double(state.iterations());
    state.counters["samples/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(n / card_rate, benchmark::Counter::kIsRate);
}

// Samples a text makes at Fast, from the font: (columns + 1) per glyph, a word gap per blank.
long samples_of(const char *text) {
    long n = 0;
    for (const char *p = text; *p; ++p) {
        if (*p == ' ') n += word_gap;
        for (int g = 0; g < nlets; ++g)
            if (vocab[g] == *p) n += fast_col * (lets[g].nel + 1);
    }
    return n;
}

void send_text(benchmark::State &state, const char *text) {
    boot_card();
    basesamplerate = 11025;
    initdsp_tx();
    for (auto _ : state)
        for (const char *p = text; *p; ++p)
            mthellsend(*p, 1);
    report(state, double(samples_of(text)));
    for (int i = 0; i < 4; ++i)
        mthellsend('c', 1);
    settxdn();
}

void BM_mthellsend_text(benchmark::State &state) {
    send_text(state, "CQ CQ DE G4ABC G4ABC PSE K");
}
BENCHMARK(BM_mthellsend_text)->Unit(benchmark::kMillisecond);

// The worst case: all seven rows sounding in both columns of the glyph.
void BM_mthellsend_tilde(benchmark::State &state) {
    send_text(state, "~~~~~~~~~~");
}
BENCHMARK(BM_mthellsend_tilde)->Unit(benchmark::kMillisecond);

void BM_cwid(benchmark::State &state) {
    boot_card();
    std::strcpy(callsign, "G4ABC");
    for (auto _ : state)
        cwid();
    // Samples handed to the ring by one identification, from the ring's own counters.
    report(state, double((std::size_t(swapmon) - 1) * ring_half + bcount));
}
BENCHMARK(BM_cwid)->Unit(benchmark::kMillisecond);

// Reference for the worst case: ten "~" worth of seven summed sines per sounding sample
// and the blank columns, into a buffer.
void BM_reference_tilde_sines(benchmark::State &state) {
    std::vector<std::int16_t> out(3 * fast_col);
    for (auto _ : state) {
        for (int k = 0; k < 10; ++k) {
            for (long n = 1; n <= 2 * fast_col; ++n) {
                float z1 = float(n) / float(2 * fast_col);
                float part = 0;
                for (int j = 1; j <= 7; ++j)
                    part = float(part + std::sin((850.0 + 25 * j) * (z1 * 1.2566370f)));
                out[std::size_t(n - 1)] = std::int16_t(part * 4000.0);
            }
            std::memset(out.data() + 2 * fast_col, 0, fast_col * sizeof(std::int16_t));
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    report(state, 10.0 * 3 * fast_col);
}
BENCHMARK(BM_reference_tilde_sines)->Unit(benchmark::kMillisecond);

// Reference for the identification: one sine per sample of the same length.
void BM_reference_cw_sines(benchmark::State &state) {
    boot_card();
    std::strcpy(callsign, "G4ABC");
    cwid();
    long n = long((std::size_t(swapmon) - 1) * ring_half + bcount);
    std::vector<std::int16_t> out(static_cast<std::size_t>(n));
    for (auto _ : state) {
        for (long i = 0; i < n; ++i)
            out[std::size_t(i)] = std::int16_t(15000 * std::sin(i * 0.48442f));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, double(n));
}
BENCHMARK(BM_reference_cw_sines)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
