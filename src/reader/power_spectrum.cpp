/*
 * Turns a block of real samples into the squared magnitudes of its spectrum, through a complex
 * transform of half the length. The constructor tabulates the index order and twiddles once; the
 * size must be a power of two. Calls on one object share its work buffer, so they must not
 * overlap.
 */
#include "reader/power_spectrum.h"

#include <cmath>
#include <numbers>

namespace reader {

PowerSpectrum::PowerSpectrum(std::size_t size) : size_(size), work_(size / 2), reversed_(size / 2) {
    // Adds one from the top bit down, so j is i with its bits reversed: for size 8, i = 1, 2, 3
    // gives 2, 1, 3.
    for (std::size_t i = 1, j = 0; i < size / 2; i++) {
        std::size_t bit = size / 4;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        reversed_[i] = j;
    }
    for (std::size_t k = 0; k < size / 2; k++) {
        double angle = -2 * std::numbers::pi * double(k) / double(size);
        split_.push_back({std::cos(angle), std::sin(angle)});
        if (k < size / 4) half_twiddles_.push_back(std::polar(1.0, 2 * angle));
    }
}

void PowerSpectrum::power(const double *in, double *out) {
    std::size_t n = size_ / 2;
    // In bit-reversed order, for the butterflies in place.
    for (std::size_t i = 0; i < n; i++)
        work_[reversed_[i]] = {in[2 * i], in[2 * i + 1]};
    // The butterflies in real arithmetic: a complex product in C++ also minds infinities.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        // Shorter stages stride through the longest one's twiddles, so one table serves them all.
        std::size_t stride = n / len, half = len / 2;
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < half; k++) {
                std::complex<double> &a = work_[i + k], &b = work_[i + k + half];
                const std::complex<double> &w = half_twiddles_[k * stride];
                double vr = b.real() * w.real() - b.imag() * w.imag();
                double vi = b.real() * w.imag() + b.imag() * w.real();
                double ur = a.real(), ui = a.imag();
                a = {ur + vr, ui + vi};
                b = {ur - vr, ui - vi};
            }
    }
    // The even and odd samples' spectra taken apart and joined into the real input's.
    for (std::size_t k = 0; k < n; k++) {
        // Bin 0 pairs with itself, as index n would run past the end.
        std::complex<double> a = work_[k], b = std::conj(work_[k == 0 ? 0 : n - k]);
        double er = 0.5 * (a.real() + b.real()), ei = 0.5 * (a.imag() + b.imag());
        double or_ = 0.5 * (a.imag() - b.imag()), oi = -0.5 * (a.real() - b.real());
        const std::complex<double> &w = split_[k];
        double xr = er + w.real() * or_ - w.imag() * oi, xi = ei + w.real() * oi + w.imag() * or_;
        // Not scaled by size; the bin at half the sample rate is left out.
        out[k] = xr * xr + xi * xi;
    }
}

} // namespace reader
