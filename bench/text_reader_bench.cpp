// The text reader's character error rate against column SNR, beside the goal of at most 1 %
// at the weakest signal each speed must read (Fast -10 dB in 2500 Hz: columns of 14 dB;
// Slow -15 dB: 19 dB), and its false text from noise alone. Then its cost per column, and
// that as a share of one core at Fast's 10 columns a second beside the 1 % budget of the
// whole reader. Columns are made from mixed text with the font (tests/reading_columns.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "../tests/reading_columns.h"
#include "collector.h"
#include "reader/text_reader.h"

namespace {

using reader::Column;
using reader::Speed;
using reader::TextReader;

constexpr std::size_t chars_per_seed = 2000;
constexpr int seeds = 5;

void error_rates() {
    std::printf("character error rate over %d x %zu characters of mixed text\n", seeds,
                chars_per_seed);
    std::printf("%-5s %11s %9s %9s\n", "speed", "column SNR", "CER", "goal");
    struct Point {
        Speed speed;
        double db;
        bool goal;
    } points[] = {{Speed::fast, 8, false},  {Speed::fast, 10, false}, {Speed::fast, 12, false},
                  {Speed::fast, 14, true},  {Speed::fast, 17, false}, {Speed::fast, 20, false},
                  {Speed::fast, 30, false}, {Speed::slow, 19, true}};
    for (const Point &p : points) {
        double sum = 0;
        for (int s = 0; s < seeds; s++)
            sum += reading_test::character_error_rate(p.speed, std::pow(10.0, p.db / 10),
                                                      chars_per_seed, 1000 + s);
        std::printf("%-5s %8.0f dB %8.3f %% %9s\n", reader::speed_name(p.speed), p.db,
                    100 * sum / seeds, p.goal ? "<= 1 %" : "");
    }
}

void noise_alone() {
    constexpr int hours = 10, columns = hours * 36000; // Fast columns
    reading_test::ColumnMaker m(Speed::fast, 0, 77);
    m.blank(columns);
    TextReader reader(Speed::fast);
    for (const Column &c : m.columns)
        reader.column(c);
    reader.finish();
    std::vector<reader::Line> lines = reader.take_lines();
    std::printf("noise alone, %d hours of Fast columns: %zu lines (goal 0)\n", hours, lines.size());
    for (const reader::Line &l : lines)
        std::printf("  at column %lld: \"%s\"\n", (long long)(l.first_sample / 500),
                    l.text.c_str());
}

// Mixed text at the weakest Fast signal; with no_gaps, a carrier on the bottom tone fills
// every blank column, so no stretch ever ends by itself: the dearest case, every stretch
// read at the longest.
std::vector<Column> text_columns(bool no_gaps) {
    reading_test::ColumnMaker m(Speed::fast, 25, 5);
    for (const std::string &s : reading_test::mixed_lines(2000, 5)) {
        m.text(s);
        m.blank(30);
    }
    if (no_gaps)
        for (Column &c : m.columns)
            c.power[0] = std::max(c.power[0], 30.0f);
    return m.columns;
}

void BM_text_reader_column(benchmark::State &state) {
    static const std::vector<Column> text = text_columns(false), no_gaps = text_columns(true);
    const std::vector<Column> &columns = state.range(0) ? no_gaps : text;
    for (auto _ : state) {
        TextReader reader(Speed::fast);
        for (const Column &c : columns)
            reader.column(c);
        reader.finish();
        benchmark::DoNotOptimize(reader.take_lines());
    }
    state.counters["columns"] = double(columns.size());
    state.counters["ns/column"] =
        benchmark::Counter(double(columns.size()) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_text_reader_column)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    error_rates();
    noise_alone();
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    auto &run = collector.ns["BM_text_reader_column"];
    const char *what[] = {"mixed text", "no blank column"};
    std::printf("\n");
    for (long arg : {0L, 1L}) {
        if (!run.count(arg)) continue;
        double per_column_ns = run[arg] * 1000 / double(text_columns(arg).size());
        std::printf("text reader, %-15s: %6.2f us a column, %.4f %% of a core at 10 columns/s "
                    "(the whole reader's budget: 1 %%)\n",
                    what[arg], per_column_ns / 1000, per_column_ns * 10 / 1e9 * 100);
    }
    return 0;
}
