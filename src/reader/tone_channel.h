// One signal's seven tone filters: each tone mixed down to zero by an oscillator of its own
// and summed over sub-blocks of a twentieth of a column; the sums over a column are the
// matched filters, at every phase a sub-block apart, from which the column grid picks the
// sender's. The oscillators follow the signal's drift: the phase a tone turns through from
// one sub-block to the next tells how far off they are. Interferers beside the comb (a
// carrier, a CW signal, another signal's tones), once the band's spectrum has shown where
// they are, get filters of their own that stay where they are put, and every column's filters
// are solved together: what each interferer leaks into the tones' filters is taken out of
// them, over just the sub-blocks where a keyed one sounds.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "reader/column.h"
#include "reader/column_grid.h"
#include "reader/interferer.h"
#include "reader/keyed_fit.h"
#include "reader/line.h"

namespace reader {

class ToneChannel {
  public:
    // base_hz: where the tone below the first would be (tone j at base + j * spacing);
    // first_sample: the index of the first sample it will be given.
    ToneChannel(Speed speed, int rate_hz, double base_hz, std::int64_t first_sample);

    // The next samples, in order; noise_variance is the input's noise per sample near the
    // signal. Columns made are added to out.
    void feed(const std::int16_t *samples, std::size_t n, double noise_variance,
              std::vector<Column> &out);

    // The signal has been found elsewhere than the oscillators follow: they go there.
    void move_to(double base_hz);
    // The last samples of the input, a ring: sample i at data[i % size], for i from
    // end - size up to end.
    struct SampleRing {
        const std::int16_t *data;
        std::int64_t size, end;
    };
    // The interferers the band's spectrum shows near the comb (at most most_interferers;
    // those too near a tone to be told from it are left out). A new one's filter is run
    // over the past samples the channel still holds sums of.
    void set_interferers(const std::vector<Interferer> &found, const SampleRing &past);
    static constexpr int most_interferers = 4;

    // Where the band's spectrum shows the comb: the oscillators stay within a share of a
    // tone spacing of it, so that no interferer beside the comb can drag them away.
    void anchor(double base_hz) { anchor_ = base_hz; }

    // The input has ended: the columns still waiting for the grid's look ahead are made, as
    // if silence followed.
    void drain(std::vector<Column> &out);

    Speed speed() const { return speed_; }
    double base_hz() const { return base_; }
    double spacing_hz() const { return spacing_; }
    std::int64_t next_sample() const { return sample_; }

  private:
    static constexpr int per_column = 20;
    static constexpr int most_filters = tones + most_interferers;

    // One sub-block: its sums, and what the filters were while it was summed.
    struct Sub {
        std::complex<double> sum[most_filters];
        std::complex<double> column[most_filters]; // over per_column sub-blocks from this one
        std::complex<double> osc[most_filters];    // each oscillator at the first sample
        double hz[most_filters];                   // each filter's frequency
        bool present[most_filters];                // the filter was there (an interferer's may not)
        bool lone[most_filters];                   // an interferer's is fitted as keyed
        int length;                                // samples
        float centre_hz;
        std::int64_t first_sample;
        std::complex<double> guard[2]; // the guard filters' sums
        // The sub-blocks the noise blanker kept of the column that begins here, and the
        // scale that weighs them up to a whole column.
        std::uint32_t kept = 0;
        double scale = 1;
    };
    std::vector<Sub> subs_;
    Sub &sub(std::int64_t k) { return subs_[std::size_t(k % std::int64_t(subs_.size()))]; }
    const Sub &sub(std::int64_t k) const {
        return subs_[std::size_t(k % std::int64_t(subs_.size()))];
    }

    // A block of sub-blocks, and which of them count, each weighed by scale.
    struct Span {
        std::int64_t first;
        int count;
        std::uint32_t kept;
        double scale;
    };
    double hz(int k) const { return k < tones ? base_ + (k + 1) * spacing_ : extra_[k - tones]; }
    int filters_over(const Span &span, int *filters) const;
    // Each sub-block's leak from one filter into another: what a signal steady in the first's
    // mixer, at 1 a sample, gives the second's over the sub-block.
    void sub_leaks(const Span &span, int from, int into, std::complex<double> *out) const;
    // A span's samples, and the sum of its kept sub-blocks' leaks from one filter into another
    // (length: the span's).
    double span_length(const Span &span) const;
    std::complex<double> span_leak(const Span &span, double length, int from, int into) const;
    std::complex<double> tone_kernel(int apart, int n) const;
    struct KernelCache {
        int length = -1;
        std::complex<double> at[2 * tones - 1];
    };
    mutable KernelCache kernels_[4];
    mutable int next_kernel_ = 0;
    void solve(const Span &span, const int *filters, int n, std::complex<double> *sums) const;
    void unkey(const Span &span, const int *filters, int n, std::complex<double> *own);
    void end_sub_block(double noise_variance, std::vector<Column> &out);
    void begin_sub_block();
    void backfill(int k, const SampleRing &past);
    void retune();
    std::int64_t sub_block_start(std::int64_t k) const;

    Speed speed_;
    int rate_;
    double spacing_;
    double base_;
    double sub_samples_; // samples per sub-block (not always whole)
    double column_samples_;
    std::int64_t origin_;       // the first sample's index
    std::int64_t sample_;       // the next sample's index
    std::int64_t sub_ = 0;      // the sub-block being summed
    std::int64_t sub_end_;      // the index of its first sample after it
    double noise_variance_ = 0; // as last given

    // The interferers' filters: each slot's frequency, whether it is in use, and whether its
    // interferer is keyed alone (fitted sub-block by sub-block) or is one of another comb's
    // lines (steady over a column).
    double extra_[most_interferers] = {};
    bool active_[most_interferers] = {};
    bool lone_[most_interferers] = {};
    KeyedFit fit_;
    std::vector<std::complex<double>> leaks_; // a column's leaks from filter to filter
    int live_filters_[most_filters];          // the tones' and the interferers' in use
    int live_ = 0;
    std::complex<double> phase_[most_filters];
    std::complex<double> step_[most_filters];
    std::complex<double> sum_[most_filters];

    ColumnGrid grid_;
    std::complex<double> half_[tones] = {}; // each tone's sum over the last half column
    std::complex<double> turn_ = 0;         // the tones' turning from half to half, averaged
    double drift_ = 0;                      // hertz a second the signal has been seen to move
    double anchor_;
    // The noise blanker's guard filters, far either side of the comb.
    static constexpr int guards = 2;
    std::complex<double> guard_phase_[guards] = {1, 1};
    std::complex<double> guard_step_[guards];
    std::complex<double> guard_sum_[guards] = {};
    double strongest_ = 0; // the strongest tone's power over a half column of late
    double least_[tones] = {1e300, 1e300, 1e300, 1e300,
                            1e300, 1e300, 1e300}; // each tone's, of late
};

} // namespace reader
