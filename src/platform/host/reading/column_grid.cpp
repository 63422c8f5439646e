#include "platform/host/reading/column_grid.h"

#include <cmath>

namespace host::reading {

namespace {

// How far the best phase's energy must stand over the present one's, in standard deviations of
// their difference under noise alone.
constexpr double move_margin = 4.0;

} // namespace

ColumnGrid::ColumnGrid(int per_column, int window)
    : per_column_(per_column), window_(window),
      energies_(std::size_t((2 * window + 3) * per_column), 0.0) {}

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
    // Each phase's energy over the window, from the present phase's point of view.
    double best = 0, present = 0;
    int best_shift = 0;
    for (int shift = -half + 1; shift <= half; shift++) {
        double sum = 0;
        for (int m = -window_; m <= window_; m++)
            sum += energy_at(next_ + std::int64_t(m) * per_column_ + shift);
        if (shift == 0) present = sum;
        if (shift == -half + 1 || sum > best) {
            best = sum;
            best_shift = shift;
        }
    }
    // A sum of 2 window + 1 columns' energies, each of seven filters' powers: under noise a
    // column's energy has a standard deviation of its mean over the root of seven.
    double spread = noise_ * std::sqrt(2.0 * (2 * window_ + 1) / 7.0);
    if (best - present > move_margin * spread) next_ += best_shift;
    if (next_ < 0) next_ += per_column_; // the same phase, a column on
    first = next_;
    next_ += per_column_;
    return true;
}

} // namespace host::reading
