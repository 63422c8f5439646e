#include "platform/host/reading/tone_channel.h"

#include <cmath>
#include <numbers>

#include "platform/host/reading/speeds.h"

namespace host::reading {

namespace {

// Columns either side that the grid weighs: a Fast grid looks 1.5 s around a column, a Slow
// one 8 s.
int grid_window(Speed speed) { return speed == Speed::fast ? 15 : 8; }

// The drift follower: each tone's sum over half a column is set against the same tone's sum
// over the half before; the turning between them, averaged over a few halves, tells how far
// the oscillators are off (to half a column's bandwidth either way: 10 Hz at Fast, 1 Hz at
// Slow), and each half corrects them by a share of it.
constexpr double afc_keep = 0.7;
constexpr double afc_share = 0.2;
// The turning counts only when it stands this many times over what noise alone would give.
constexpr double afc_margin = 4.0;

} // namespace

ToneChannel::ToneChannel(Speed speed, int rate_hz, double base_hz, std::int64_t first_sample)
    : speed_(speed), rate_(rate_hz), spacing_(shape(speed).spacing_hz), base_(base_hz),
      column_samples_(shape(speed).column_seconds * rate_hz), origin_(first_sample),
      sample_(first_sample), grid_(per_column, grid_window(speed)) {
    sub_samples_ = column_samples_ / per_column;
    sub_end_ = sub_block_start(1);
    subs_.resize(std::size_t((2 * grid_window(speed) + 4) * per_column));
    for (int j = 0; j < tones; j++) {
        phase_[j] = 1;
        sum_[j] = 0;
    }
    retune();
}

std::int64_t ToneChannel::sub_block_start(std::int64_t k) const {
    return origin_ + std::int64_t(std::llround(double(k) * sub_samples_));
}

void ToneChannel::retune() {
    for (int j = 0; j < tones; j++) {
        double hz = base_ + (j + 1) * spacing_;
        double angle = -2 * std::numbers::pi * hz / rate_;
        step_[j] = {std::cos(angle), std::sin(angle)};
    }
}

void ToneChannel::feed(const std::int16_t *samples, std::size_t n, double noise_variance,
                       std::vector<Column> &out) {
    for (std::size_t i = 0; i < n; i++) {
        double x = samples[i];
        for (int j = 0; j < tones; j++) {
            sum_[j] += x * phase_[j];
            phase_[j] *= step_[j];
        }
        if (++sample_ == sub_end_) end_sub_block(noise_variance, out);
    }
}

void ToneChannel::end_sub_block(double noise_variance, std::vector<Column> &out) {
    Sub &now = sub(sub_);
    now.first_sample = sub_block_start(sub_);
    now.centre_hz = float(base_ + 4 * spacing_);
    for (int j = 0; j < tones; j++) {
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
        double energy = 0;
        for (int j = 0; j < tones; j++) {
            std::complex<double> total = 0;
            for (std::int64_t k = begun; k <= sub_; k++)
                total += sub(k).sum[j];
            first.column[j] = total;
            energy += std::norm(total);
        }
        grid_.push(energy, tones * column_noise);
        std::int64_t start;
        while (grid_.next(start)) {
            Sub &s = sub(start);
            Column column;
            column.first_sample = s.first_sample;
            for (int j = 0; j < tones; j++)
                column.power[j] = float(std::norm(s.column[j]));
            column.noise = float(column_noise);
            column.centre_hz = s.centre_hz;
            out.push_back(column);
        }
    }

    // Every half column, the oscillators move towards the tones.
    constexpr int half = per_column / 2;
    if ((sub_ + 1) % half == 0) {
        std::complex<double> turn = 0;
        for (int j = 0; j < tones; j++) {
            std::complex<double> total = 0;
            for (std::int64_t k = sub_ - half + 1; k <= sub_; k++)
                total += sub(k).sum[j];
            if (sub_ + 1 > half) turn += total * std::conj(half_[j]);
            half_[j] = total;
        }
        turn_ = afc_keep * turn_ + turn;
        double half_noise = sub_noise * half;
        double spread = half_noise * std::sqrt(tones / (1 - afc_keep * afc_keep));
        if (std::abs(turn_) > afc_margin * spread) {
            double seconds = half * sub_samples_ / rate_;
            double error_hz = std::arg(turn_) / (2 * std::numbers::pi * seconds);
            double correction = afc_share * error_hz;
            base_ += correction;
            retune();
            turn_ *= std::polar(1.0, -2 * std::numbers::pi * correction * seconds);
        }
    }
    sub_++;
    sub_end_ = sub_block_start(sub_ + 1);
}

} // namespace host::reading
