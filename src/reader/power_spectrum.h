// The power spectrum of a block of real samples, by a radix-2 transform of half as many
// complex ones, with twiddles from a table. Deterministic: the same block gives the same
// bits.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace reader {

class PowerSpectrum {
  public:
    explicit PowerSpectrum(std::size_t size); // a power of two, at least 4

    std::size_t size() const { return size_; }
    // |X[k]|^2 for k < size / 2 of the size samples in.
    void power(const double *in, double *out);

  private:
    std::size_t size_;
    std::vector<std::complex<double>> work_, half_twiddles_, split_;
    std::vector<std::size_t> reversed_; // each index's bit-reversed one
};

} // namespace reader
