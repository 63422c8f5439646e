// Spectrum analysis: the window table, the in-place radix-2 transform of the analysis block
// and the mapping of one bin's magnitude to a colour index.
//
// Every intermediate is held as a float; each statement is evaluated in double and rounded
// when it is stored, so the results do not depend on the compiler's choice of precision.
#include "receive/spectrum.h"

#include <cmath>
#include <cstring>

#include "shell/settings.h"

std::int16_t x[maxsamples];
float windcon[maxsamples + 1];
float dat[2 * maxsamples + 1];
float rms;

static const double twopi = 6.2831852; // the circle constant of all the signal arithmetic

// Blackman-Harris coefficients as this system has always used them: the last term is
// divided by 0.42 and the sum scaled by 5.0.
static const double bh0 = 0.42323, bh1 = 0.49755, bh2 = 0.07922, bhdiv = 0.42, bhgain = 5.0;

constexpr int maxcolour = 15;

// The transform needs a power of two that fits x and dat.
static bool goodlength(int n) {
    return n >= 2 && n <= maxsamples && (n & (n - 1)) == 0;
}

void reset_fft() {
    loadorcreate();
    int n = nsamples;
    if (goodlength(n)) {
        if (windowtype == 2) {
            for (int i = 1; i <= n; i++)
                windcon[i] = float(0.5 * (1.0 - std::cos(twopi * (i - 1) / n)));
        } else if (windowtype == 3) {
            for (int i = 1; i <= n; i++) {
                float th = float(twopi * i / n);
                windcon[i] = float(
                    bhgain * (bh0 - bh1 * std::cos(double(th)) + bh2 * std::cos(2.0 * th) / bhdiv));
            }
        }
    }
    std::memset(x, 0, sizeof x);
    std::memset(dat + 1, 0, sizeof dat - sizeof dat[0]);
}

// The bit-reversal order for one length, found once by the classic walk over the 1-based
// float array (j is where the value at i goes, and the other way round). Loading each sample
// straight into its reversed place gives the same array as loading in order and exchanging.
static unsigned revlen;
static std::uint16_t rev[maxsamples]; // complex index t goes to complex index rev[t]

static void makerev(unsigned nn) {
    unsigned n = 2 * nn, j = 1;
    for (unsigned i = 1; i <= n; i += 2) {
        rev[(i - 1) / 2] = std::uint16_t((j - 1) / 2);
        unsigned m = n / 2;
        while (m >= 2 && j > m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }
    revlen = nn;
}

// Twiddle factors, advanced by the recurrence exactly as the butterflies of the classic loop
// order see them. They depend only on the pass, not on the block length, so every pass of
// every length is worked out once: pass mmax (h = mmax / 2 butterflies per group) keeps its
// h factors at entries h ... 2h - 1, entry h + c belonging to the butterflies at m = 2c + 1.
// Each is kept twice over in double as (wr, wr) and (wi, wi) for the paired arithmetic below.
alignas(32) static double twr[4 * maxsamples], twi[4 * maxsamples];
static bool twiddled;

static void maketwiddles() {
    for (unsigned mmax = 2; mmax <= 2 * maxsamples; mmax *= 2) {
        unsigned h = mmax / 2;
        float theta = float(twopi / mmax);
        float wtemp = float(std::sin(0.5 * theta));
        float wpr = float(-2.0 * wtemp * wtemp);
        float wpi = float(std::sin(double(theta)));
        float wr = 1.0f, wi = 0.0f;
        for (unsigned c = 0; c < h; c++) {
            twr[2 * (h + c)] = twr[2 * (h + c) + 1] = wr;
            twi[2 * (h + c)] = twi[2 * (h + c) + 1] = wi;
            wtemp = wr;
            wr = float(double(wr) * wpr - double(wi) * wpi + wr);
            wi = float(double(wi) * wpr + double(wtemp) * wpi + wi);
        }
    }
    twiddled = true;
}

// The butterflies of a pass are independent of each other, so the order in which they are
// done does not change a bit of the result: each pass runs group by group, along m inside
// a group, where the data is contiguous. (A product of two floats is exact in double, so
// whether the compiler fuses a multiply and an add does not change the result either.)
static inline void butterfly(float *a, float *b, double wr, double wi) {
    float br = b[0], bi = b[1];
    float tempr = float(wr * br - wi * bi);
    float tempi = float(wr * bi + wi * br);
    float ar = a[0], ai = a[1];
    b[0] = ar - tempr;
    b[1] = ai - tempi;
    a[0] = ar + tempr;
    a[1] = ai + tempi;
}

// One pass over n floats with groups of h butterflies.
static void pass(float *d, unsigned n, unsigned h) {
    const double *wr = twr + 2 * h, *wi = twi + 2 * h;
    for (unsigned g = 0; g < n; g += 4 * h)
        for (unsigned c = 0; c < h; c++)
            butterfly(d + g + 2 * c, d + g + 2 * h + 2 * c, wr[2 * c], wi[2 * c]);
}

#if defined(__x86_64__)
#include <immintrin.h>

// Four butterflies at once, in double as the scalar one. Lanes hold (re, im) pairs;
// addsub gives wr re - wi im in the even lane and wr im + wi re in the odd one.
__attribute__((target("avx2"))) static inline void butterfly4(__m256 &a, __m256 &b,
                                                              const double *wr, const double *wi) {
    __m256d blo = _mm256_cvtps_pd(_mm256_castps256_ps128(b));
    __m256d bhi = _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1));
    __m256d tlo = _mm256_addsub_pd(_mm256_mul_pd(_mm256_load_pd(wr), blo),
                                   _mm256_mul_pd(_mm256_load_pd(wi), _mm256_permute_pd(blo, 0x5)));
    __m256d thi =
        _mm256_addsub_pd(_mm256_mul_pd(_mm256_load_pd(wr + 4), bhi),
                         _mm256_mul_pd(_mm256_load_pd(wi + 4), _mm256_permute_pd(bhi, 0x5)));
    __m256 t = _mm256_set_m128(_mm256_cvtpd_ps(thi), _mm256_cvtpd_ps(tlo));
    b = _mm256_sub_ps(a, t);
    a = _mm256_add_ps(a, t);
}

// One pass (h a multiple of 4).
__attribute__((target("avx2"))) static void passavx(float *d, unsigned n, unsigned h) {
    const double *wr = twr + 2 * h, *wi = twi + 2 * h;
    for (unsigned g = 0; g < n; g += 4 * h) {
        float *a = d + g, *b = d + g + 2 * h;
        for (unsigned c = 0; c < 2 * h; c += 8) {
            __m256 av = _mm256_loadu_ps(a + c), bv = _mm256_loadu_ps(b + c);
            butterfly4(av, bv, wr + c, wi + c);
            _mm256_storeu_ps(a + c, av);
            _mm256_storeu_ps(b + c, bv);
        }
    }
}

// Passes h and 2h together, so each value is loaded and stored once for both: a group of
// the second pass is four quarters q0 .. q3 of h values; the first pass pairs q0 with q1
// and q2 with q3, the second q0 with q2 and q1 with q3.
__attribute__((target("avx2"))) static void pass2avx(float *d, unsigned n, unsigned h) {
    const double *wr = twr + 2 * h, *wi = twi + 2 * h;
    const double *wr2 = twr + 4 * h, *wi2 = twi + 4 * h;
    unsigned q = 2 * h; // floats per quarter
    for (unsigned g = 0; g < n; g += 4 * q) {
        float *p = d + g;
        for (unsigned c = 0; c < q; c += 8) {
            __m256 v0 = _mm256_loadu_ps(p + c), v1 = _mm256_loadu_ps(p + q + c);
            __m256 v2 = _mm256_loadu_ps(p + 2 * q + c), v3 = _mm256_loadu_ps(p + 3 * q + c);
            butterfly4(v0, v1, wr + c, wi + c);
            butterfly4(v2, v3, wr + c, wi + c);
            butterfly4(v0, v2, wr2 + c, wi2 + c);
            butterfly4(v1, v3, wr2 + q + c, wi2 + q + c);
            _mm256_storeu_ps(p + c, v0);
            _mm256_storeu_ps(p + q + c, v1);
            _mm256_storeu_ps(p + 2 * q + c, v2);
            _mm256_storeu_ps(p + 3 * q + c, v3);
        }
    }
}

// The first two passes together, four values (one group of the second pass) at a time:
// the first pass's two butterflies (factor 1, 0) side by side, then the second's two with
// its factors (1, 0) and w1.
__attribute__((target("avx2"))) static void firstavx(float *d, unsigned n) {
    const __m256d w1r = _mm256_set1_pd(twr[2]), w1i = _mm256_set1_pd(twi[2]);
    const __m256d w2r = _mm256_load_pd(twr + 4), w2i = _mm256_load_pd(twi + 4);
    for (unsigned g = 0; g < n; g += 8) {
        __m256 v = _mm256_loadu_ps(d + g); // v0 v1 v2 v3
        __m256 ab = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0xD8));
        __m128 a = _mm256_castps256_ps128(ab);                     // v0 v2
        __m256d b = _mm256_cvtps_pd(_mm256_extractf128_ps(ab, 1)); // v1 v3
        __m128 t = _mm256_cvtpd_ps(
            _mm256_addsub_pd(_mm256_mul_pd(w1r, b), _mm256_mul_pd(w1i, _mm256_permute_pd(b, 0x5))));
        __m128 lo = _mm_add_ps(a, t);                        // v0' v2'
        __m128 hi = _mm_sub_ps(a, t);                        // v1' v3'
        __m128 a2 = _mm_movelh_ps(lo, hi);                   // v0' v1'
        __m256d b2 = _mm256_cvtps_pd(_mm_movehl_ps(hi, lo)); // v2' v3'
        __m128 t2 = _mm256_cvtpd_ps(_mm256_addsub_pd(
            _mm256_mul_pd(w2r, b2), _mm256_mul_pd(w2i, _mm256_permute_pd(b2, 0x5))));
        _mm256_storeu_ps(d + g, _mm256_set_m128(_mm_sub_ps(a2, t2), _mm_add_ps(a2, t2)));
    }
}

static bool haveavx() {
    static const bool avx = __builtin_cpu_supports("avx2");
    return avx;
}
#else
static void passavx(float *d, unsigned n, unsigned h) {
    pass(d, n, h);
}
static void pass2avx(float *d, unsigned n, unsigned h) {
    pass(d, n, h);
    pass(d, n, 2 * h);
}
static void firstavx(float *d, unsigned n) {
    pass(d, n, 1);
    pass(d, n, 2);
}
static bool haveavx() {
    return false;
}
#endif

void fft() {
    unsigned nn = unsigned(nsamples);
    if (!goodlength(int(nn))) return;
    if (windowtype < 1 || windowtype > 3) return;
    unsigned n = 2 * nn;
    if (revlen != nn) makerev(nn);
    if (!twiddled) maketwiddles();

    // Load the block into bit-reversed order, windowed when a window is chosen. (The float
    // product of a sample and a weight is exactly the double product rounded.)
    if (windowtype == 1) {
        for (unsigned t = 0; t < nn; t++) {
            dat[2 * rev[t] + 1] = float(x[t]);
            dat[2 * rev[t] + 2] = 0.0f;
        }
    } else {
        for (unsigned t = 0; t < nn; t++) {
            dat[2 * rev[t] + 1] = float(x[t]) * windcon[t + 1];
            dat[2 * rev[t] + 2] = 0.0f;
        }
    }

    // Danielson-Lanczos passes, h = mmax / 2 butterflies per group.
    if (haveavx()) {
        firstavx(dat + 1, n);
        unsigned h = 4;
        for (; 4 * h < n; h *= 4)
            pass2avx(dat + 1, n, h);
        if (2 * h < n) passavx(dat + 1, n, h);
    } else {
        for (unsigned h = 1; 2 * h < n; h *= 2)
            pass(dat + 1, n, h);
    }
}

int intensity(int k, float nsf) {
    float t1 = dat[2 * k - 1] / nsf;
    float t2 = dat[2 * k] / nsf;
    rms = float(std::sqrt(double(t1) * t1 + double(t2) * t2));
    if (lg == 1) {
        if (rms < 1.0f)
            rms = 1.0f;
        else
            rms = float((std::log(double(rms)) - logbg) * logslope);
        if (rms < 0.0f) rms = 0.0f;
    } else {
        rms = float(double(slope) * rms - bg);
    }
    if (rms < 0.0f) rms = 0.0f;
    return rms < maxcolour ? int(rms) : maxcolour;
}
