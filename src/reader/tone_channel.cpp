#include "reader/tone_channel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "reader/keyed_fit.h"
#include "reader/speeds.h"

namespace reader {

namespace {

// Columns either side that the grid weighs: a Fast grid looks 1.5 s around a column, a Slow
// one 8 s.
int grid_window(Speed speed) {
    return speed == Speed::fast ? 15 : 8;
}

// The drift follower: each tone's sum over half a column is set against the same tone's sum
// over the half before; the turning between them, averaged over a few halves, tells how far
// the oscillators are off (to half a column's bandwidth either way: 10 Hz at Fast, 1 Hz at
// Slow), and each half corrects them by a share of it.
constexpr double afc_keep = 0.7;
constexpr double afc_share = 0.2;
// The turning counts only when it stands this many times over what noise alone would give.
constexpr double afc_margin = 4.0;
// A tone counts as sounding over a half column when its power there is this many times noise's,
// and no less than a share of the signal's strongest tones of late: a strong carrier or
// neighbour outside the comb leaks into the filters far over the noise, steadily turning.
constexpr double afc_on = 3.0;
constexpr double afc_share_of_strongest = 0.1;
constexpr double strongest_release = 0.95; // of the strongest tones' level, each half column
// Nor when it stands less than this over the least the tone's filter has shown of late: a
// tone that is not keyed (a carrier's leakage, a steady neighbour) is no MT-Hell tone.
constexpr double afc_keyed = 4.0;
constexpr double least_rise = 1.02; // the least creeps up by this each half column
constexpr int afc_fewest_tones = 2;
// A sub-block is a crash's when both guards' power in it is this many times their middle
// sub-block's, and at most this many of a column's are. The guards sit this far from the
// comb's middle, or on one side both when the band's edge is too near on the other.
constexpr double guard_hz = 800;
constexpr double guard_edge_hz = 100; // a guard keeps this far inside the band
constexpr double blank_ratio = 20;
constexpr int most_blanked = 6;
constexpr double blank_beside = 10;
// The guards' own middle sub-block tells their noise; the band's floor, which the crashes
// themselves raise, only keeps a silent input's quantisation from passing for crashes.
constexpr double blank_floor = 0.01;

// How far from where the band's spectrum last showed the comb the oscillators may go.
constexpr double anchor_reach = 0.2; // sounding through both halves, for the turning to count
// The drift's rate is learned by this share of each correction, up to a most likely rate.
constexpr double drift_share = 0.05;
constexpr double most_drift = 20.0 / 60; // hertz a second

// How near a tone an interferer may be and still get a filter of its own, in a column's
// bandwidths: nearer, the two cannot be told apart over a column. An interferer keeps its
// filter while the spectrum shows it within a share of a bandwidth of where it was put.
constexpr double nearest_interferer = 1.0;
constexpr double interferer_stays = 0.05;
// Rounds of fitting each keyed interferer with the others' last fits taken out.
constexpr int keyed_rounds = 2;

// Each tone's filter also catches a little of its neighbours: over a column of L samples a tone
// d hertz away comes through by the Dirichlet kernel of d (at Fast, the next tone's 25 Hz is
// two and a half of a column's 10 Hz bins: about -18 dB), with a phase that turns from column
// to column. With every tone steady over the column, the filters' sums are that mixing matrix
// times what each tone alone would give; solving for the latter leaves each filter its own tone.
// At Slow, tones 5 Hz apart over a whole second fall on the kernel's zeros and the matrix is
// the identity. The same holds for an interferer's filter. The matrix is summed sub-block by
// sub-block from the oscillators as they were: an interferer's filter stays where it was put
// while the tones' follow the signal, so the phase between them does not turn evenly.

// What a signal steady in one filter's mixer, at 1 a sample, gives another's over n samples
// when their oscillators stand level at the start; delta is the first's frequency less the
// second's, in radians a sample.
std::complex<double> kernel(double delta, int n) {
    if (std::abs(delta) < 1e-12) return double(n);
    return std::polar(std::sin(delta * n / 2) / std::sin(delta / 2), delta * (n - 1) / 2);
}

} // namespace

ToneChannel::ToneChannel(Speed speed, int rate_hz, double base_hz, std::int64_t first_sample)
    : speed_(speed), rate_(rate_hz), spacing_(shape(speed).spacing_hz), base_(base_hz),
      column_samples_(shape(speed).column_seconds * rate_hz), origin_(first_sample),
      sample_(first_sample), grid_(per_column, grid_window(speed)), anchor_(base_hz) {
    sub_samples_ = column_samples_ / per_column;
    sub_end_ = sub_block_start(1);
    subs_.resize(std::size_t((2 * grid_window(speed) + 4) * per_column));
    double centre = base_hz + 4 * spacing_;
    double guard_at[guards] = {centre - guard_hz, centre + guard_hz};
    for (double &f : guard_at)
        if (f < guard_edge_hz || f > rate_hz / 2.0 - guard_edge_hz)
            f = centre + (f < centre ? 2 : -2) * guard_hz;
    for (int g = 0; g < guards; g++) {
        double angle = -2 * std::numbers::pi * guard_at[g] / rate_hz;
        guard_step_[g] = {std::cos(angle), std::sin(angle)};
    }
    for (int j = 0; j < most_filters; j++) {
        phase_[j] = 1;
        sum_[j] = 0;
    }
    retune();
    begin_sub_block();
}

void ToneChannel::sub_leaks(const Span &span, int from, int into, std::complex<double> *out) const {
    double last_delta = NAN;
    int last_length = -1;
    std::complex<double> k = 0;
    for (int i = 0; i < span.count; i++) {
        const Sub &sb = sub(span.first + i);
        if (from == into) {
            out[i] = double(sb.length);
            continue;
        }
        double delta = 2 * std::numbers::pi * (sb.hz[from] - sb.hz[into]) / rate_;
        if (delta != last_delta || sb.length != last_length) {
            k = kernel(delta, sb.length);
            last_delta = delta;
            last_length = sb.length;
        }
        out[i] = sb.osc[into] * std::conj(sb.osc[from]) * k;
    }
}

// The kernel between two tones so many apart over n samples: a column's and a half column's
// lengths come again and again, and their kernels are kept.
std::complex<double> ToneChannel::tone_kernel(int apart, int n) const {
    KernelCache *slot = nullptr;
    for (KernelCache &c : kernels_)
        if (c.length == n) slot = &c;
    if (!slot) {
        slot = &kernels_[next_kernel_];
        next_kernel_ = (next_kernel_ + 1) % int(std::size(kernels_));
        slot->length = n;
        for (int d = -(tones - 1); d <= tones - 1; d++)
            slot->at[d + tones - 1] = kernel(2 * std::numbers::pi * d * spacing_ / rate_, n);
    }
    return slot->at[apart + tones - 1];
}

double ToneChannel::span_length(const Span &span) const {
    double length = 0;
    for (int i = 0; i < span.count; i++)
        length += sub(span.first + i).length;
    return length;
}

std::complex<double> ToneChannel::span_leak(const Span &span, double length, int from,
                                            int into) const {
    const std::uint32_t whole =
        span.count >= 32 ? ~std::uint32_t(0) : (std::uint32_t(1) << span.count) - 1;
    if (from < tones && into < tones && span.kept == whole) {
        // Two tones keep one frequency apart: over the whole span at once.
        if (from == into) return length;
        const Sub &sb = sub(span.first);
        return sb.osc[into] * std::conj(sb.osc[from]) *
               tone_kernel(from - into, int(std::lround(length)));
    }
    std::complex<double> leak[per_column], total = 0;
    sub_leaks(span, from, into, leak);
    for (int i = 0; i < span.count; i++)
        if (span.kept >> i & 1) total += leak[i];
    return total;
}

void ToneChannel::solve(const Span &span, const int *filters, int n,
                        std::complex<double> *sums) const {
    const double length = span_length(span);
    std::complex<double> m[most_filters][most_filters + 1];
    for (int a = 0; a < n; a++) {
        for (int b = 0; b < n; b++)
            m[a][b] = span_leak(span, length, filters[b], filters[a]) * span.scale / length;
        m[a][n] = sums[a];
    }
    for (int c = 0; c < n; c++) {
        int pivot = c;
        for (int r = c + 1; r < n; r++)
            if (std::abs(m[r][c]) > std::abs(m[pivot][c])) pivot = r;
        if (std::abs(m[pivot][c]) < 1e-6) return; // cannot happen: interferers keep apart
        for (int k = 0; k <= n; k++)
            std::swap(m[c][k], m[pivot][k]);
        for (int r = 0; r < n; r++) {
            if (r == c) continue;
            std::complex<double> f = m[r][c] / m[c][c];
            for (int k = c; k <= n; k++)
                m[r][k] -= f * m[c][k];
        }
    }
    for (int a = 0; a < n; a++)
        sums[a] = m[a][n] / m[a][a];
}

// A keyed interferer (a CW signal, another signal's tone) is not steady over a column: where
// in the column it sounds is fitted from its own filter's sub-blocks and the tones' sums
// (keyed_fit.h), what it leaks into each tone's filter over just those sub-blocks is taken out
// of the tones' sums, and these are solved for the tones alone. With several, each is fitted
// with what the others were last fitted to taken out (at first, as the steady solve has them),
// twice over. A steady carrier sounds all through every column, and comes out as the steady
// solve has it.
void ToneChannel::unkey(const Span &span, const int *filters, int n, std::complex<double> *own) {
    const Sub &first = sub(span.first);
    // Only a lone line's keying is fitted; another comb's lines stay as the steady solve has
    // them (each sub-block takes in all of that comb, not just the line).
    bool lone[most_filters] = {}, any = false;
    for (int f = tones; f < n; f++) {
        lone[f] = true;
        for (int i = 0; i < span.count; i++)
            lone[f] = lone[f] && sub(span.first + i).lone[filters[f]];
        any = any || lone[f];
    }
    if (!any) return;
    const double length = span_length(span);
    // Each sub-block's leaks to and from the interferers (the tones' among themselves count
    // only over the whole span).
    leaks_.resize(std::size_t(most_filters * most_filters * per_column));
    std::complex<double> *leaks[most_filters][most_filters] = {};
    for (int a = 0; a < n; a++)
        for (int b = 0; b < n; b++)
            if (a >= tones || b >= tones)
                sub_leaks(span, filters[a], filters[b],
                          leaks[a][b] = &leaks_[std::size_t((a * most_filters + b) * per_column)]);
    auto kept = [&](int i) { return (span.kept >> i & 1) != 0; };
    // Every row weighed to the same noise: a column's sum bears a column's, a sub-block's a
    // sub-block's.
    const double column_weight = 1 / std::sqrt(length);
    double sub_weight[per_column];
    for (int i = 0; i < span.count; i++)
        sub_weight[i] = 1 / std::sqrt(double(sub(span.first + i).length));
    // The tones' steady columns are the same for every interferer but for its own rows.
    std::complex<double> tone_rows[tones][tones];
    for (int t = 0; t < tones; t++)
        for (int j = 0; j < tones; j++)
            tone_rows[t][j] = span.scale * span_leak(span, length, t, j) * column_weight;

    KeyedFit::Fit fits[most_filters];
    for (int f = tones; f < n; f++) {
        fits[f].amplitude = own[f] / length;
        for (int i = 0; i < span.count; i++)
            fits[f].share[i] = kept(i) ? 1.0 : 0.0;
    }
    for (int round = 0; round < keyed_rounds; round++)
        for (int f = tones; f < n; f++) {
            if (!lone[f]) continue;
            const int k = filters[f];
            fit_.reset(tones + span.count, tones, span.count);
            for (int j = 0; j < tones; j++)
                fit_.y[j] = first.column[j] * column_weight;
            for (int i = 0; i < span.count; i++)
                if (kept(i)) fit_.y[tones + i] = sub(span.first + i).sum[k] * sub_weight[i];
            // What the other interferers were last fitted to.
            for (int g = tones; g < n; g++) {
                if (g == f) continue;
                for (int i = 0; i < span.count; i++) {
                    if (!kept(i) || fits[g].share[i] == 0) continue;
                    std::complex<double> a = fits[g].share[i] * fits[g].amplitude;
                    for (int j = 0; j < tones; j++)
                        fit_.y[j] -= span.scale * a * leaks[g][j][i] * column_weight;
                    fit_.y[tones + i] -= a * leaks[g][f][i] * sub_weight[i];
                }
            }
            for (int t = 0; t < tones; t++) {
                std::copy(tone_rows[t], tone_rows[t] + tones, fit_.steady_column[t]);
                for (int i = 0; i < span.count; i++)
                    if (kept(i)) fit_.steady_column[t][tones + i] = leaks[t][f][i] * sub_weight[i];
            }
            for (int i = 0; i < span.count; i++) {
                if (!kept(i)) continue;
                for (int j = 0; j < tones; j++)
                    fit_.keyed_column[i][j] = span.scale * leaks[f][j][i] * column_weight;
                fit_.keyed_column[i][tones + i] = leaks[f][f][i] * sub_weight[i];
            }
            fits[f] = fit_.fit(noise_variance_);
        }
    std::complex<double> tone_sums[tones];
    std::copy(first.column, first.column + tones, tone_sums);
    for (int f = tones; f < n; f++) {
        own[f] = fits[f].amplitude * length;
        for (int i = 0; i < span.count; i++)
            if (kept(i) && fits[f].share[i] > 0)
                for (int j = 0; j < tones; j++)
                    tone_sums[j] -=
                        span.scale * fits[f].share[i] * fits[f].amplitude * leaks[f][j][i];
    }
    std::copy(tone_sums, tone_sums + tones, own);
    solve(span, filters, tones, own);
}

// The tones' filters, and the interferers' that were there all through the span, at one
// frequency.
int ToneChannel::filters_over(const Span &span, int *filters) const {
    int n = 0;
    const Sub &first = sub(span.first);
    for (int k = 0; k < tones; k++)
        filters[n++] = k;
    for (int k = tones; k < most_filters; k++) {
        bool there = true;
        for (int i = 0; i < span.count && there; i++) {
            const Sub &sb = sub(span.first + i);
            there = sb.present[k] && sb.hz[k] == first.hz[k];
        }
        if (there) filters[n++] = k;
    }
    return n;
}

void ToneChannel::set_interferers(const std::vector<Interferer> &found, const SampleRing &past) {
    std::vector<Interferer> wanted;
    double bandwidth = 1 / shape(speed_).column_seconds;
    for (const Interferer &f : found) {
        if (int(wanted.size()) == most_interferers) break;
        bool near = false;
        for (int j = 0; j < tones; j++)
            near = near || std::abs(f.hz - hz(j)) < nearest_interferer * bandwidth;
        for (const Interferer &w : wanted)
            near = near || std::abs(f.hz - w.hz) < nearest_interferer * bandwidth;
        if (!near) wanted.push_back(f);
    }
    // One that has stayed where it was keeps its filter, phase and all.
    bool taken[most_interferers] = {};
    for (int i = 0; i < most_interferers; i++) {
        if (!active_[i]) continue;
        bool stays = false;
        for (std::size_t w = 0; w < wanted.size() && !stays; w++)
            if (!taken[w] && std::abs(wanted[w].hz - extra_[i]) < interferer_stays * bandwidth) {
                stays = taken[w] = true;
                lone_[i] = wanted[w].lone;
            }
        active_[i] = stays;
        // A filter stopped within a sub-block has not summed all of it.
        if (!stays) sub(sub_).present[tones + i] = false;
    }
    for (std::size_t w = 0; w < wanted.size(); w++) {
        if (taken[w]) continue;
        for (int i = 0; i < most_interferers; i++)
            if (!active_[i]) {
                active_[i] = true;
                extra_[i] = wanted[w].hz;
                lone_[i] = wanted[w].lone;
                backfill(tones + i, past);
                break;
            }
    }
    retune();
}

// A new interferer's filter is run over the samples the sub-blocks still held were made of:
// the spectrum shows a line a second or so after it starts, and the columns the grid has yet
// to hand out go back further than that.
void ToneChannel::backfill(int k, const SampleRing &past) {
    std::int64_t oldest = std::max<std::int64_t>(0, sub_ - std::int64_t(subs_.size()) + 1);
    while (oldest < sub_ && sub_block_start(oldest) < past.end - past.size)
        oldest++;
    const double angle = -2 * std::numbers::pi * hz(k) / rate_;
    const std::complex<double> step{std::cos(angle), std::sin(angle)};
    std::complex<double> phase = 1;
    for (std::int64_t b = oldest; b <= sub_; b++) {
        Sub &sb = sub(b);
        sb.osc[k] = phase;
        sb.hz[k] = hz(k);
        sb.present[k] = true;
        sb.lone[k] = lone_[k - tones];
        const std::int64_t from = sub_block_start(b),
                           to = b < sub_ ? sub_block_start(b + 1) : sample_;
        std::complex<double> total = 0;
        for (std::int64_t t = std::max(from, past.end - past.size); t < to && t < past.end; t++) {
            total += double(past.data[std::size_t(t % past.size)]) * phase;
            phase *= step;
        }
        phase /= std::abs(phase);
        if (b < sub_) {
            sb.sum[k] = total;
        } else {
            sum_[k] = total;
            phase_[k] = phase;
        }
    }
    // The columns already summed take it in too.
    for (std::int64_t begun = oldest; begun + per_column <= sub_; begun++) {
        Sub &first = sub(begun);
        std::complex<double> total = 0;
        for (int i = 0; i < per_column; i++)
            if (first.kept >> i & 1) total += sub(begun + i).sum[k];
        first.column[k] = total * first.scale;
    }
}

// A new sub-block begins: what the filters are is noted.
void ToneChannel::begin_sub_block() {
    Sub &now = sub(sub_);
    now.first_sample = sub_block_start(sub_);
    now.length = int(sub_end_ - now.first_sample);
    for (int k = 0; k < most_filters; k++) {
        now.present[k] = k < tones || active_[k - tones];
        now.lone[k] = k >= tones && active_[k - tones] && lone_[k - tones];
        now.osc[k] = phase_[k];
        now.hz[k] = hz(k);
    }
}

std::int64_t ToneChannel::sub_block_start(std::int64_t k) const {
    return origin_ + std::int64_t(std::llround(double(k) * sub_samples_));
}

void ToneChannel::retune() {
    live_ = 0;
    for (int j = 0; j < most_filters; j++)
        if (j < tones || active_[j - tones]) live_filters_[live_++] = j;
    for (int j = 0; j < most_filters; j++) {
        double angle = -2 * std::numbers::pi * hz(j) / rate_;
        step_[j] = {std::cos(angle), std::sin(angle)};
    }
}

void ToneChannel::feed(const std::int16_t *samples, std::size_t n, double noise_variance,
                       std::vector<Column> &out) {
    noise_variance_ = noise_variance;
    for (std::size_t i = 0; i < n; i++) {
        double x = samples[i];
        for (int g = 0; g < guards; g++) {
            guard_sum_[g] += x * guard_phase_[g];
            guard_phase_[g] *= guard_step_[g];
        }
        for (int f = 0; f < live_; f++) {
            const int j = live_filters_[f];
            sum_[j] += x * phase_[j];
            phase_[j] *= step_[j];
        }
        if (++sample_ == sub_end_) end_sub_block(noise_variance, out);
    }
}

void ToneChannel::move_to(double base_hz) {
    base_ = base_hz;
    anchor_ = base_hz;
    retune();
    turn_ = 0;
}

void ToneChannel::drain(std::vector<Column> &out) {
    std::vector<std::int16_t> silence(std::size_t(std::ceil(column_samples_)), 0);
    for (int c = 0; c < grid_window(speed_) + 2; c++)
        feed(silence.data(), silence.size(), noise_variance_, out);
}

void ToneChannel::end_sub_block(double noise_variance, std::vector<Column> &out) {
    Sub &now = sub(sub_);
    // The centre as the band's spectrum shows the comb: the oscillators wander a little while
    // the signal is silent.
    now.centre_hz = float(anchor_ + 4 * spacing_);
    for (int g = 0; g < guards; g++) {
        now.guard[g] = guard_sum_[g];
        guard_sum_[g] = 0;
        guard_phase_[g] /= std::abs(guard_phase_[g]);
    }
    for (int j = 0; j < most_filters; j++) {
        now.sum[j] = sum_[j];
        sum_[j] = 0;
        phase_[j] /= std::abs(phase_[j]); // the oscillators keep their amplitude
    }

    // The column that began per_column sub-blocks ago is complete.
    std::int64_t begun = sub_ - per_column + 1;
    double sub_noise = noise_variance * sub_samples_;
    double column_noise = sub_noise * per_column;
    if (begun >= 0) {
        Sub &first = sub(begun);
        // A noise blanker: a static crash lasts a few milliseconds and fills the whole band.
        // Two guard filters far either side of the comb, which its own keying leaves alone,
        // see it as one or two sub-blocks standing far over their others and over those
        // three either side of them (fading, even a flutter's, takes tens of milliseconds to rise
        // and fall). Those sub-blocks are left out of the column, the rest weighed up to a
        // whole column.
        bool crash[per_column];
        int burst = 0;
        for (int i = 0; i < per_column; i++)
            crash[i] = true;
        for (int g = 0; g < guards; g++) {
            double part[per_column], sorted[per_column];
            for (int i = 0; i < per_column; i++)
                sorted[i] = part[i] = std::norm(sub(begun + i).guard[g]);
            std::nth_element(sorted, sorted + per_column / 2, sorted + per_column);
            double over = blank_ratio * std::max(sorted[per_column / 2], blank_floor * sub_noise);
            for (int i = 0; i < per_column; i++) {
                double beside =
                    std::max(i >= 3 ? part[i - 3] : 0.0, i + 3 < per_column ? part[i + 3] : 0.0);
                crash[i] = crash[i] && part[i] > over && part[i] > blank_beside * beside;
            }
        }
        for (bool c : crash)
            burst += c;
        bool blank = burst > 0 && burst <= most_blanked;
        double scale = blank ? double(per_column) / (per_column - burst) : 1.0;
        first.kept = 0;
        for (int i = 0; i < per_column; i++)
            if (!blank || !crash[i]) first.kept |= std::uint32_t(1) << i;
        first.scale = scale;
        double energy = 0;
        for (int j = 0; j < most_filters; j++) {
            std::complex<double> total = 0;
            for (int i = 0; i < per_column; i++)
                if (!blank || !crash[i]) total += sub(begun + i).sum[j];
            first.column[j] = total * scale;
            if (j < tones) energy += std::norm(first.column[j]);
        }
        grid_.push(energy, tones * column_noise);
        std::int64_t start;
        while (grid_.next(start)) {
            Sub &s = sub(start);
            Column column;
            column.first_sample = s.first_sample;
            const Span span{start, per_column, s.kept, s.scale};
            int filters[most_filters];
            const int n = filters_over(span, filters);
            std::complex<double> own[most_filters];
            for (int f = 0; f < n; f++)
                own[f] = s.column[filters[f]];
            solve(span, filters, n, own);
            if (n > tones) unkey(span, filters, n, own);
            for (int j = 0; j < tones; j++)
                column.power[j] = float(std::norm(own[j]));
            column.noise = float(column_noise);
            column.centre_hz = s.centre_hz;
            out.push_back(column);
        }
    }

    // Every half column, the oscillators move towards the tones.
    constexpr int half = per_column / 2;
    if ((sub_ + 1) % half == 0) {
        std::complex<double> turn = 0, totals[most_filters];
        int counted = 0;
        const Span span{sub_ - half + 1, half, (std::uint32_t(1) << half) - 1, 1.0};
        int filters[most_filters];
        const int n = filters_over(span, filters);
        for (int f = 0; f < n; f++) {
            totals[f] = 0;
            for (std::int64_t k = span.first; k <= sub_; k++)
                totals[f] += sub(k).sum[filters[f]];
        }
        solve(span, filters, n, totals);
        // Only a tone that sounds through both halves tells its frequency: one that starts or
        // stops between them gives its strength times noise, which turns at random, so each
        // tone counts as the weaker of its two halves.
        double half_noise = sub_noise * half;
        strongest_ *= strongest_release;
        for (int j = 0; j < tones; j++)
            strongest_ = std::max(strongest_, std::norm(totals[j]));
        double least = std::max(afc_on * half_noise, afc_share_of_strongest * strongest_);
        for (int j = 0; j < tones; j++) {
            double now_power = std::norm(totals[j]), then_power = std::norm(half_[j]);
            double keyed = afc_keyed * least_[j];
            least_[j] = std::min(now_power, least_[j] * least_rise);
            if (sub_ + 1 > half && now_power > least && then_power > least && now_power > keyed &&
                then_power > keyed) {
                counted++;
                turn +=
                    totals[j] * std::conj(half_[j]) *
                    std::sqrt(std::min(now_power, then_power) / std::max(now_power, then_power));
            }
            half_[j] = totals[j];
        }
        // One tone alone says little: a keyed interferer beside the comb (a CW signal) leaks
        // into its nearest filter alone, and would pull the oscillators onto itself.
        if (counted < afc_fewest_tones) turn = 0;
        // The drift goes on between the tones: the oscillators move at the rate the corrections
        // have shown, and the corrections mend the rest.
        double seconds = half * sub_samples_ / rate_;
        double moved = drift_ * seconds;
        turn_ = afc_keep * turn_ + turn;
        double spread = half_noise * std::sqrt(tones / (1 - afc_keep * afc_keep));
        if (std::abs(turn_) > afc_margin * spread) {
            double error_hz = std::arg(turn_) / (2 * std::numbers::pi * seconds);
            double correction = afc_share * error_hz;
            moved += correction;
            drift_ =
                std::clamp(drift_ + drift_share * correction / seconds, -most_drift, most_drift);
        }
        double reach = anchor_reach * spacing_;
        moved = std::clamp(base_ + moved, anchor_ - reach, anchor_ + reach) - base_;
        if (moved != 0) {
            base_ += moved;
            retune();
            turn_ *= std::polar(1.0, -2 * std::numbers::pi * moved * seconds);
        }
    }
    sub_++;
    sub_end_ = sub_block_start(sub_ + 1);
    begin_sub_block();
}

} // namespace reader
