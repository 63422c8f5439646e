#include "reader/cw_search.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace reader {

namespace {

constexpr double window_seconds = 0.1;  // about: a power of two samples
constexpr double average_seconds = 2.0; // a bin's average's memory
constexpr double peak_seconds = 2.0;    // its peak's fall by e
constexpr double dip_seconds = 1.0;     // its dip's rise by e
constexpr double kept_seconds = 10.0;   // spectra kept for excess()
constexpr double lowest_tone_hz = 200;
constexpr double top_margin_hz = 75; // under half the rate
constexpr std::size_t segment_bins = 32;
constexpr int floor_every = 8;

// A keyed line: its average this far over the floor, its peak over its dips this far, and
// the bins 20 and 30 Hz either side under this share of it.
constexpr double average_over_floor = 4;
constexpr double peak_over_dip = 7;
constexpr double side_share = 0.3;
constexpr double weakest_share = 1e-6; // of the strongest bin's average: 60 dB under it

} // namespace

CwSearch::CwSearch(int rate_hz) : rate_(rate_hz), transform_(4) {
    size_ = 4;
    while (double(size_) * 1.5 < window_seconds * rate_hz)
        size_ <<= 1;
    hop_ = size_ / 2;
    bin_hz_ = double(rate_hz) / double(size_);
    transform_ = PowerSpectrum(size_);
    window_.resize(size_);
    window_sum_ = window_power_ = 0;
    for (std::size_t i = 0; i < size_; i++) {
        window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (double(i) + 0.5) / double(size_));
        window_sum_ += window_[i];
        window_power_ += window_[i] * window_[i];
    }
    input_.assign(size_, 0.0);
    block_.assign(size_, 0.0);
    std::size_t bins = size_ / 2;
    power_.assign(bins, 0.0);
    average_.assign(bins, 0.0);
    peak_.assign(bins, 0.0);
    dip_.assign(bins, 0.0);
    floor_.assign(bins, 1.0);
    std::size_t rows = std::size_t(std::ceil(kept_seconds * rate_hz / double(hop_)));
    history_.assign(rows * bins, 0.0f);
}

double CwSearch::lowest_hz() const {
    return lowest_tone_hz;
}

double CwSearch::highest_hz() const {
    return rate_ / 2.0 - top_margin_hz;
}

std::size_t CwSearch::bin(double hz) const {
    long k = std::lround(hz / bin_hz_);
    return std::size_t(std::clamp(k, 0L, long(power_.size()) - 1));
}

bool CwSearch::feed(const std::int16_t *samples, std::size_t n) {
    bool made = false;
    while (n > 0) {
        // Up to the next spectrum, or the ring's end, at a time.
        std::size_t take = std::min({n, samples_to_spectrum(), size_ - next_});
        for (std::size_t i = 0; i < take; i++)
            input_[next_ + i] = samples[i];
        samples += take;
        n -= take;
        next_ = next_ + take == size_ ? 0 : next_ + take;
        if (filled_ < size_) {
            filled_ += take;
            if (filled_ < size_) continue;
        } else {
            since_ += take;
            if (since_ < hop_) continue;
        }
        since_ = 0;
        analyse();
        made = true;
    }
    return made;
}

void CwSearch::analyse() {
    // Oldest first: from the next place in the ring to its end, then from its start.
    std::size_t older = size_ - next_;
    for (std::size_t i = 0; i < older; i++)
        block_[i] = input_[next_ + i] * window_[i];
    for (std::size_t i = older; i < size_; i++)
        block_[i] = input_[i - older] * window_[i];
    transform_.power(block_.data(), power_.data());
    spectra_++;
    double hop_s = double(hop_) / rate_;
    double keep = std::exp(-hop_s / average_seconds);
    double weight = std::max(1.0 / spectra_, 1 - keep);
    double fall = std::exp(-hop_s / peak_seconds), rise = std::exp(hop_s / dip_seconds);
    for (std::size_t k = 0; k < power_.size(); k++) {
        double p = power_[k];
        average_[k] += weight * (p - average_[k]);
        peak_[k] = std::max(p, peak_[k] * fall);
        dip_[k] = spectra_ == 1 ? p : std::min(p, dip_[k] * rise);
    }
    // The floor moves slowly: it is found anew every few spectra.
    if (spectra_ <= floor_every || spectra_ % floor_every == 0) find_floor();
    std::size_t bins = power_.size();
    std::size_t row = std::size_t(spectra_ - 1) % (history_.size() / bins);
    for (std::size_t k = 0; k < bins; k++)
        history_[row * bins + k] = float(power_[k]);
    find_tones();
}

void CwSearch::find_floor() {
    std::size_t bins = average_.size();
    std::size_t segments = (bins + segment_bins - 1) / segment_bins;
    std::vector<double> &medians = medians_, &part = part_;
    medians.resize(segments);
    for (std::size_t s = 0; s < segments; s++) {
        std::size_t from = s * segment_bins, to = std::min(bins, from + segment_bins);
        part.assign(average_.begin() + std::ptrdiff_t(from), average_.begin() + std::ptrdiff_t(to));
        std::nth_element(part.begin(), part.begin() + std::ptrdiff_t(part.size() / 2), part.end());
        medians[s] = part[part.size() / 2];
    }
    // The lowest median of a segment and its neighbours: a segment crowded with signals does
    // not raise the floor under them.
    for (std::size_t s = 0; s < segments; s++) {
        double lowest = medians[s];
        if (s > 0) lowest = std::min(lowest, medians[s - 1]);
        if (s + 1 < segments) lowest = std::min(lowest, medians[s + 1]);
        // A receiver's noise is never under a step of the converter: over a clean input the
        // input's own rounding stands in lines (a tone's rounding repeats with it).
        lowest = std::max(lowest, window_power_);
        std::size_t from = s * segment_bins, to = std::min(bins, from + segment_bins);
        for (std::size_t k = from; k < to; k++)
            floor_[k] = lowest;
    }
}

void CwSearch::find_tones() {
    tones_.clear();
    long side_near = std::max(1L, std::lround(20 / bin_hz_));
    long side_far = std::max(side_near + 1, std::lround(30 / bin_hz_));
    long from = std::max(long(std::ceil(lowest_hz() / bin_hz_)), side_far + 1);
    long to = std::min(long(highest_hz() / bin_hz_), long(average_.size()) - side_far - 1);
    // A line far under the band's strongest is that one's faint product (over a clean
    // input's floor of bare rounding, a tone's rounding makes lines at its harmonics).
    double strongest = *std::max_element(average_.begin(), average_.end());
    for (long k = from; k <= to; k++) {
        std::size_t u = std::size_t(k);
        double a = average_[u];
        if (a < average_over_floor * floor_[u] || a < weakest_share * strongest) continue;
        bool highest = true;
        for (long m = 1; m <= side_near && highest; m++)
            highest = a >= average_[u - std::size_t(m)] && a > average_[u + std::size_t(m)];
        if (!highest) continue;
        if (peak_[u] < peak_over_dip * dip_[u]) continue;
        // Narrow on average and at its peaks: a voice's harmonics glide, and their peaks
        // spread over all they glided through.
        bool narrow = true;
        for (long m : {side_near, side_far})
            for (long side : {k - m, k + m})
                narrow = narrow && average_[std::size_t(side)] <= side_share * a &&
                         peak_[std::size_t(side)] <= side_share * peak_[u];
        if (!narrow) continue;
        // The line's centre from the bins either side, on a log scale (exact for a Gaussian).
        double l = std::log(std::max(average_[u - 1], 1e-30)), c = std::log(a),
               r = std::log(std::max(average_[u + 1], 1e-30));
        double curve = l - 2 * c + r;
        double offset = curve < 0 ? std::clamp(0.5 * (l - r) / curve, -0.5, 0.5) : 0.0;
        tones_.push_back({(double(k) + offset) * bin_hz_, 2 * std::sqrt(peak_[u]) / window_sum_,
                          floor_[u] / window_power_});
    }
    std::stable_sort(tones_.begin(), tones_.end(), [](const KeyedTone &x, const KeyedTone &y) {
        return x.amplitude > y.amplitude;
    });
}

double CwSearch::noise_variance(double hz) const {
    return floor_[bin(hz)] / window_power_;
}

int CwSearch::kept() const {
    return std::min(spectra_, int(history_.size() / power_.size()));
}

double CwSearch::excess(double hz, int back, double floor_hz) const {
    if (back < 0 || back >= kept()) return 0;
    std::size_t bins = power_.size();
    std::size_t rows = history_.size() / bins;
    std::size_t row = std::size_t(spectra_ - 1 - back) % rows;
    return history_[row * bins + bin(hz)] / floor_[bin(floor_hz)] - 1;
}

std::int64_t CwSearch::centre_sample(int back) const {
    std::int64_t end = std::int64_t(size_) + std::int64_t(spectra_ - 1 - back) * std::int64_t(hop_);
    return end - std::int64_t(size_) / 2;
}

} // namespace reader
