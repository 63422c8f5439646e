// The transform at every block length against FFTW's single-precision complex transform of
// the same size, with the AVX2 path beside the one fft takes, then a table of the times and
// their ratios.
#include <benchmark/benchmark.h>

#include "collector.h"
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

#include "receive/spectrum.h"
#include "shell/settings.h"

namespace {

void fill_block(int n) {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int t = 0; t < n; t++)
        x[t] = std::int16_t(sample(random));
}

// The transform by the path fft takes, or by one path forced (the AVX2 one is the
// reference the wider one is measured beside).
void ours(benchmark::State &state, int window, bool forced, fft_path path) {
    nsamples = std::int16_t(state.range(0));
    windowtype = std::int16_t(window);
    savefoursettings();
    reset_fft();
    fill_block(nsamples);
    if (forced && !fft_by(path)) {
        state.SkipWithError("the processor lacks the path");
        return;
    }
    for (auto _ : state) {
        if (forced)
            fft_by(path);
        else
            fft();
        benchmark::DoNotOptimize(dat);
        benchmark::ClobberMemory();
    }
}

void fftw(benchmark::State &state) {
    int n = int(state.range(0));
    fftwf_complex *in = fftwf_alloc_complex(n), *out = fftwf_alloc_complex(n);
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_BACKWARD, FFTW_MEASURE);
    fill_block(n);
    for (int t = 0; t < n; t++)
        in[t][0] = x[t], in[t][1] = 0;
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

// Each length's runs one after another, so a change in the machine's load falls on all of
// them alike.
void register_all() {
    for (long n = 32; n <= 2048; n *= 2) {
        benchmark::RegisterBenchmark("no_window", [](benchmark::State &s) {
            ours(s, 1, false, fft_path::plain);
        })->Arg(n);
        benchmark::RegisterBenchmark("blackman_harris", [](benchmark::State &s) {
            ours(s, 3, false, fft_path::plain);
        })->Arg(n);
        benchmark::RegisterBenchmark("avx2", [](benchmark::State &s) {
            ours(s, 1, true, fft_path::avx2);
        })->Arg(n);
        benchmark::RegisterBenchmark("fftw", fftw)->Arg(n);
    }
}

} // namespace

int main(int argc, char **argv) {
    // The reset keeps DEFAULT.TXT in the current directory: use a scratch one.
    char dir[] = "/tmp/spectrum-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    register_all();
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\n%6s %10s %10s %10s %10s %9s %9s %9s\n", "N", "fft ns", "fft+BH ns", "AVX2 ns",
                "FFTW ns", "fft/FFTW", "BH/FFTW", "AVX2/FFTW");
    for (auto &[n, reference] : collector.ns["fftw"]) {
        double plain = collector.ns["no_window"][n], windowed = collector.ns["blackman_harris"][n];
        double avx2 = collector.ns["avx2"][n];
        std::printf("%6ld %10.1f %10.1f %10.1f %10.1f %9.2f %9.2f %9.2f\n", n, plain, windowed,
                    avx2, reference, plain / reference, windowed / reference, avx2 / reference);
    }
    std::remove((std::string(dir) + "/DEFAULT.TXT").c_str());
    rmdir(dir);
    return 0;
}
