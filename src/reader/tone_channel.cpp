#include "reader/tone_channel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

// How far from where the band's spectrum last showed the comb the oscillators may go.
constexpr double anchor_reach = 0.2; // sounding through both halves, for the turning to count
// The drift's rate is learned by this share of each correction, up to a most likely rate.
constexpr double drift_share = 0.05;
constexpr double most_drift = 20.0 / 60; // hertz a second

// How near a tone an interferer may be and still get a filter of its own, in a column's
// bandwidths: nearer, the two cannot be told apart over a column.
constexpr double nearest_interferer = 1.0;

// Each tone's filter also catches a little of its neighbours: over a column of L samples a tone
// d hertz away comes through by the Dirichlet kernel of d (at Fast, the next tone's 25 Hz is
// two and a half of a column's 10 Hz bins: about -18 dB), with a phase that turns from column
// to column. With every tone steady over the column, the filters' sums are that mixing matrix
// times what each tone alone would give; solving for the latter leaves each filter its own tone.
// At Slow, tones 5 Hz apart over a whole second fall on the kernel's zeros and the matrix is
// the identity.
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
    for (int j = 0; j < tones; j++) {
        phase_[j] = 1;
        sum_[j] = 0;
    }
    retune();
}

// The same holds for an interferer's filter, at its own frequency: the filters' sums are solved
// for what each frequency alone would give.
void ToneChannel::unmix(std::complex<double> *sums, double length, double first) const {
    const int n = filters_;
    std::complex<double> m[most_filters][most_filters + 1];
    for (int j = 0; j < n; j++) {
        for (int k = 0; k < n; k++) {
            double delta = 2 * std::numbers::pi * (offset(k) - offset(j)) / rate_;
            double gain =
                k == j ? 1 : std::sin(delta * length / 2) / (length * std::sin(delta / 2));
            m[j][k] = std::polar(gain, delta * (first + (length - 1) / 2));
        }
        m[j][n] = sums[j];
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
    for (int j = 0; j < n; j++)
        sums[j] = m[j][n] / m[j][j];
}

void ToneChannel::set_interferers(const std::vector<double> &hz) {
    double bandwidth = 1 / shape(speed_).column_seconds;
    double kept[most_interferers];
    int count = 0;
    for (double f : hz) {
        if (count == most_interferers) break;
        double off = f - base_;
        bool near = false;
        for (int j = 1; j <= tones; j++)
            near = near || std::abs(off - j * spacing_) < nearest_interferer * bandwidth;
        for (int i = 0; i < count; i++)
            near = near || std::abs(off - kept[i]) < nearest_interferer * bandwidth;
        if (!near) kept[count++] = off;
    }
    // An interferer that has stayed where it was keeps its filter, phase and all; a new one's
    // oscillator starts as if it had run from the first sample, as the tones' have, so that
    // the kernel's phases hold for it too.
    bool same = count == filters_ - tones;
    for (int i = 0; same && i < count; i++)
        same = std::abs(kept[i] - extra_[i]) < 0.05 * bandwidth;
    if (same) return;
    filters_ = tones + count;
    for (int i = 0; i < count; i++) {
        extra_[i] = kept[i];
        int k = tones + i;
        double turn = -2 * std::numbers::pi * (offset(k) - offset(0)) / rate_;
        phase_[k] = phase_[0] * std::polar(1.0, std::fmod(turn * double(sample_ - origin_),
                                                          2 * std::numbers::pi));
        sum_[k] = 0;
        for (Sub &sb : subs_)
            sb.sum[k] = 0;
    }
    retune();
}

std::int64_t ToneChannel::sub_block_start(std::int64_t k) const {
    return origin_ + std::int64_t(std::llround(double(k) * sub_samples_));
}

void ToneChannel::retune() {
    for (int j = 0; j < filters_; j++) {
        double hz = base_ + offset(j);
        double angle = -2 * std::numbers::pi * hz / rate_;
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
        for (int j = 0; j < filters_; j++) {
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
    now.first_sample = sub_block_start(sub_);
    // The centre as the band's spectrum shows the comb: the oscillators wander a little while
    // the signal is silent.
    now.centre_hz = float(anchor_ + 4 * spacing_);
    for (int g = 0; g < guards; g++) {
        now.guard[g] = guard_sum_[g];
        guard_sum_[g] = 0;
        guard_phase_[g] /= std::abs(guard_phase_[g]);
    }
    for (int j = 0; j < filters_; j++) {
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
            double over = blank_ratio * std::max(sorted[per_column / 2], sub_noise);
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
        double energy = 0;
        for (int j = 0; j < filters_; j++) {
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
            std::complex<double> own[most_filters];
            std::copy(s.column, s.column + filters_, own);
            unmix(own, double(sub_block_start(start + per_column) - s.first_sample),
                  double(s.first_sample - origin_));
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
        for (int j = 0; j < filters_; j++) {
            totals[j] = 0;
            for (std::int64_t k = sub_ - half + 1; k <= sub_; k++)
                totals[j] += sub(k).sum[j];
        }
        std::int64_t from = sub_block_start(sub_ - half + 1);
        unmix(totals, double(sub_end_ - from), double(from - origin_));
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
}

} // namespace reader
