// The transform at every block length against FFTW's single-precision complex transform of
// the same size, then a table of the two times and their ratio.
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

void ours(benchmark::State &state, int window) {
    nsamples = std::int16_t(state.range(0));
    windowtype = std::int16_t(window);
    savefoursettings();
    reset_fft();
    fill_block(nsamples);
    for (auto _ : state) {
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

void no_window(benchmark::State &state) {
    ours(state, 1);
}
void blackman_harris(benchmark::State &state) {
    ours(state, 3);
}

BENCHMARK(no_window)->RangeMultiplier(2)->Range(32, 2048);
BENCHMARK(blackman_harris)->RangeMultiplier(2)->Range(32, 2048);
BENCHMARK(fftw)->RangeMultiplier(2)->Range(32, 2048);


} // namespace

int main(int argc, char **argv) {
    // The reset keeps DEFAULT.TXT in the current directory: use a scratch one.
    char dir[] = "/tmp/spectrum-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\n%6s %12s %12s %12s %9s %9s\n", "N", "fft ns", "fft+BH ns", "FFTW ns", "fft/FFTW",
                "BH/FFTW");
    for (auto &[n, reference] : collector.ns["fftw"]) {
        double plain = collector.ns["no_window"][n], windowed = collector.ns["blackman_harris"][n];
        std::printf("%6ld %12.1f %12.1f %12.1f %9.2f %9.2f\n", n, plain, windowed, reference,
                    plain / reference, windowed / reference);
    }
    std::remove((std::string(dir) + "/DEFAULT.TXT").c_str());
    rmdir(dir);
    return 0;
}
