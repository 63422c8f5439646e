#include "reader/column_grid.h"

#include <cmath>
#include <numbers>

namespace reader {

namespace {

// How far the best phase's energy must stand over the present one's, in standard deviations of
// their difference under noise alone: a step of a sub-block or two follows a sender's drift,
// a jump finds the grid of a signal that has just come.
constexpr double step_margin = 2.5;
constexpr double jump_margin = 6.0;
constexpr int step_reach = 2;
// The window holds a signal when its energy stands this many deviations over noise's.
constexpr double signal_margin = 5.0;

} // namespace

ColumnGrid::ColumnGrid(int per_column, int window)
    : per_column_(per_column), window_(window),
      energies_(std::size_t((2 * window + 3) * per_column), 0.0) {
    // The window tapers to its ends, so that a signal that begins or ends inside it does not
    // draw the grid towards itself as a whole column more or less of it comes in.
    for (int m = -window; m <= window; m++) {
        double w = std::cos(std::numbers::pi * m / (2 * window + 2));
        weights_.push_back(w * w);
        weight_sum_ += w * w;
        weight_squares_ += w * w * w * w;
    }
}

void ColumnGrid::push(double energy, double noise) {
    energies_[std::size_t(pushed_ % std::int64_t(energies_.size()))] = energy;
    pushed_++;
    noise_ = noise;
}

double ColumnGrid::energy_at(std::int64_t sub) const {
    if (sub < 0 || sub >= pushed_ || pushed_ - sub > std::int64_t(energies_.size())) return 0;
    return energies_[std::size_t(sub % std::int64_t(energies_.size()))];
}

bool ColumnGrid::next(std::int64_t &first) {
    int half = per_column_ / 2;
    if (pushed_ <= next_ + std::int64_t(window_) * per_column_ + half) return false;
    // Each phase's energy over the window, from the present phase's point of view: the best
    // of all, and the best a step away.
    double best = 0, near = 0, present = 0;
    int best_shift = 0, near_shift = 0;
    for (int shift = -half + 1; shift <= half; shift++) {
        double sum = 0;
        for (int m = -window_; m <= window_; m++)
            sum += weights_[std::size_t(m + window_)] *
                   energy_at(next_ + std::int64_t(m) * per_column_ + shift);
        if (shift == 0) present = sum;
        if (shift == -half + 1 || sum > best) {
            best = sum;
            best_shift = shift;
        }
        if (std::abs(shift) <= step_reach && (shift == -step_reach || sum > near)) {
            near = sum;
            near_shift = shift;
        }
    }
    // A weighted sum of columns' energies, each of seven filters' powers: under noise a
    // column's energy has a standard deviation of its mean over the root of seven.
    double deviation = noise_ * std::sqrt(weight_squares_ / 7.0);
    double difference = std::sqrt(2.0) * deviation;
    if (present - weight_sum_ * noise_ > signal_margin * deviation) {
        if (best - present > jump_margin * difference)
            next_ += best_shift;
        else if (near - present > step_margin * difference)
            next_ += near_shift;
    }
    if (next_ < 0) next_ += per_column_; // the same phase, a column on
    first = next_;
    next_ += per_column_;
    return true;
}

} // namespace reader
