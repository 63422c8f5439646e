// The signal processing under the channel simulator: a radix-2 FFT, Kaiser-windowed FIR
// design (band-pass, any smooth magnitude response, the analytic-signal filter with a
// fractional delay) and fast convolution by overlap-add that keeps the input's timing.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

namespace sim_dsp {

using Complex = std::complex<double>;

inline std::size_t next_pow2(std::size_t n) {
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// In place, the size a power of two; the inverse is scaled by 1 / size.
inline void fft(std::vector<Complex> &a, bool inverse = false) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; i++) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Twiddles e^(-+2 pi i k / n) once; the stage of length len takes every (n / len)-th.
    // Kept per thread for the last size, as a convolution takes thousands of one size.
    thread_local std::vector<Complex> twiddles[2];
    std::vector<Complex> &w = twiddles[inverse];
    if (w.size() != n / 2) {
        w.resize(n / 2);
        for (std::size_t k = 0; k < n / 2; k++)
            w[k] = std::polar(1.0, (inverse ? 2 : -2) * M_PI * double(k) / double(n));
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t stride = n / len;
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; k++) {
                Complex u = a[i + k], v = a[i + k + len / 2] * w[k * stride];
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
    if (inverse)
        for (Complex &v : a)
            v /= double(n);
}

inline double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60 && term > 1e-12 * sum; k++) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The Kaiser window at u in [-1, 1] (0 outside); beta 8.6 keeps side lobes near -90 dB.
inline double kaiser(double u, double beta = 8.6) {
    if (std::abs(u) > 1) return 0;
    return bessel_i0(beta * std::sqrt(1 - u * u)) / bessel_i0(beta);
}

inline double sinc(double x) {
    return x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x);
}

// An odd tap count for a transition band of width hz at rate (the Kaiser window's
// main lobe at beta 8.6 is about 5.5 / taps of the rate wide).
inline std::size_t taps_for(int rate, double transition_hz) {
    std::size_t n = std::size_t(std::ceil(5.5 * rate / transition_hz));
    return n | 1;
}

// A linear-phase band-pass from low_hz to high_hz (the -6 dB points); low_hz 0 makes it a
// low-pass. Its delay is (taps - 1) / 2.
inline std::vector<Complex> band_pass_fir(double low_hz, double high_hz, int rate,
                                          std::size_t taps) {
    std::vector<Complex> h(taps);
    const double half = double(taps - 1) / 2, a = low_hz / rate, b = high_hz / rate;
    for (std::size_t i = 0; i < taps; i++) {
        double t = double(i) - half;
        h[i] = (2 * b * sinc(2 * b * t) - 2 * a * sinc(2 * a * t)) * kaiser(t / (half + 1));
    }
    return h;
}

// A linear-phase filter whose magnitude at each frequency is gain(hz), for a smooth
// response: the response sampled on a fine grid, turned into its impulse response and
// windowed. Its delay is (taps - 1) / 2.
inline std::vector<Complex> response_fir(const std::function<double(double)> &gain, int rate,
                                         std::size_t taps) {
    const std::size_t grid = next_pow2(taps * 8);
    std::vector<Complex> spectrum(grid);
    for (std::size_t k = 0; k <= grid / 2; k++) {
        double g = gain(double(k) * rate / double(grid));
        spectrum[k] = g;
        if (k > 0 && k < grid / 2) spectrum[grid - k] = g;
    }
    fft(spectrum, true); // real and even: a zero-phase impulse response around index 0
    std::vector<Complex> h(taps);
    const long half = long(taps - 1) / 2;
    for (long i = -half; i <= half; i++)
        h[std::size_t(i + half)] = spectrum[std::size_t((i + long(grid)) % long(grid))].real() *
                                   kaiser(double(i) / double(half + 1));
    return h;
}

// The analytic-signal filter: its output's real part is the input delayed by
// (taps - 1) / 2 + delay_samples, its imaginary part that input's Hilbert transform, so
// that positive frequencies pass doubled in the complex spectrum and negative ones not at
// all. The delay may be any fraction of a sample.
inline std::vector<Complex> analytic_fir(std::size_t taps, double delay_samples = 0) {
    std::vector<Complex> h(taps);
    const double half = double(taps - 1) / 2;
    for (std::size_t i = 0; i < taps; i++) {
        double t = double(i) - half - delay_samples;
        double imag = t == 0 ? 0 : (1 - std::cos(M_PI * t)) / (M_PI * t);
        h[i] = Complex(sinc(t), imag) * kaiser((double(i) - half) / (half + 1));
    }
    return h;
}

// x convolved with h by overlap-add, out[n] = sum_k h[k] x[n + delay - k] for n from from
// on, count of them (to x's end by default): with delay the filter's own, the output keeps
// the input's timing. A long input is best taken a stretch at a time, to keep the memory
// of the complex output small.
inline std::vector<Complex> convolve(const std::vector<float> &x, const std::vector<Complex> &h,
                                     std::size_t delay, std::size_t from = 0,
                                     std::size_t count = std::size_t(-1)) {
    const std::size_t taps = h.size();
    count = std::min(count, x.size() > from ? x.size() - from : 0);
    std::vector<Complex> out(count);
    if (count == 0) return out;
    const std::size_t size = next_pow2(std::max<std::size_t>(4 * taps, 8192));
    const std::size_t block = size - taps + 1;
    std::vector<Complex> filter(size);
    std::copy(h.begin(), h.end(), filter.begin());
    fft(filter);
    std::vector<Complex> work(size);
    // Input sample j reaches outputs j - delay ... j - delay + taps - 1.
    const long first = std::max(0L, long(from) + long(delay) - long(taps) + 1);
    const long last = std::min(long(x.size()), long(from + count + delay)); // exclusive
    for (long start = first; start < last; start += long(block)) {
        std::fill(work.begin(), work.end(), Complex());
        bool any = false;
        for (long i = 0; i < long(block) && start + i < last; i++) {
            work[std::size_t(i)] = x[std::size_t(start + i)];
            any = any || x[std::size_t(start + i)] != 0;
        }
        if (!any) continue;
        fft(work);
        for (std::size_t k = 0; k < size; k++)
            work[k] *= filter[k];
        fft(work, true);
        for (long i = 0; i < long(size); i++) {
            long n = start + i - long(delay) - long(from);
            if (n >= 0 && n < long(count)) out[std::size_t(n)] += work[std::size_t(i)];
        }
    }
    return out;
}

// Outputs are made this many at a time.
constexpr std::size_t stretch = 1 << 20;

// A real filter's real output, its delay taken out.
inline std::vector<float> filter_real(const std::vector<float> &x, const std::vector<Complex> &h) {
    std::vector<float> out(x.size());
    for (std::size_t from = 0; from < x.size(); from += stretch) {
        std::vector<Complex> y = convolve(x, h, (h.size() - 1) / 2, from, stretch);
        for (std::size_t i = 0; i < y.size(); i++)
            out[from + i] = float(y[i].real());
    }
    return out;
}

} // namespace sim_dsp
