// Spectrum analysis: the window table, the in-place radix-2 transform of the analysis block
// and the mapping of one bin's magnitude to a colour index.
//
// Every intermediate is held as a float; each statement is evaluated in double and rounded
// when it is stored, so the results do not depend on the compiler's choice of precision.
#include "receive/spectrum.h"

#include "receive/transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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
// They are kept in double, the precision the butterflies multiply in.
alignas(64) double transform::twr[2 * maxsamples], transform::twi[2 * maxsamples];
using transform::twi;
using transform::twr;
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
            twr[h + c] = wr;
            twi[h + c] = wi;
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
    const double *wr = twr + h, *wi = twi + h;
    for (unsigned g = 0; g < n; g += 4 * h)
        for (unsigned c = 0; c < h; c++)
            butterfly(d + g + 2 * c, d + g + 2 * h + 2 * c, wr[c], wi[c]);
}

// The plain transform: the block loaded into bit-reversed order, then the passes.
static void plainfft(unsigned nn) {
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
    for (unsigned h = 1; h < nn; h *= 2)
        pass(dat + 1, 2 * nn, h);
}

#if defined(__x86_64__)
#include <immintrin.h>

// The vector transform (N >= 16) does the same butterflies in another arrangement. Complex
// index p of the bit-reversed array is written p = 4 g + k (k = 0 .. 3), and g = rev(r) with
// r of L - 2 bits (N = 2^L, M = N / 4). The element lives at re/im[k M + r]: row k, column r.
//  - Passes h = 1, 2 pair elements of one column: the column r holds x[rev2(k) M + r], so
//    four columns at a time are four contiguous samples of each quarter of the block.
//  - Pass h = 4 2^s pairs bit s of g, that is bit L - 3 - s of r: columns D = M / 2^(s+1)
//    apart in the same row, with the factor w_h[4 rev_s(r / 2D) + k], one for four columns
//    as long as D >= 4.
//  - The last two passes (D = 2, 1) come after a 4 x 4 transposition, which makes rows of
//    the four columns r0 .. r0 + 3 with k along the lanes; the result is then stored
//    interleaved, p = 4 rev(r) + k, into the array.
// Each butterfly multiplies in double (fused: the products of floats are exact) and adds in
// float as the scalar one; a factor (1, 0) is worked in float, which is exact as well.
#define VECTOR __attribute__((target("avx2,fma")))

// Row k keeps its m real parts, then its m imaginary parts; the rows are a little
// more than 2m apart, so that no two of the eight streams a step reads or writes share an
// address modulo 4 KiB (the processor would take a load for a store of the same low bits).
constexpr unsigned rowpad = 24; // keeps rows 32-byte aligned
alignas(32) static float vbuf[4 * (maxsamples / 2 + rowpad)];

static inline float *rowre(unsigned k, unsigned m) {
    return vbuf + k * (2 * m + rowpad);
}
std::uint16_t transform::rbits[maxsamples]; // the 11-bit reversal of each index
using transform::rbits;

static void makerbits() {
    for (unsigned t = 0; t < maxsamples; t++) {
        unsigned r = 0;
        for (unsigned b = 1, c = maxsamples / 2; b < maxsamples; b *= 2, c /= 2)
            if (t & b) r |= c;
        rbits[t] = std::uint16_t(r);
    }
}
using transform::revbits;

// Four butterflies with factors (wr, wi) lane by lane.
VECTOR static inline void bfly(__m128 &ar, __m128 &ai, __m128 &br, __m128 &bi, __m256d wr,
                               __m256d wi) {
    __m256d dr = _mm256_cvtps_pd(br), di = _mm256_cvtps_pd(bi);
    __m128 tr = _mm256_cvtpd_ps(_mm256_fmsub_pd(wr, dr, _mm256_mul_pd(wi, di)));
    __m128 ti = _mm256_cvtpd_ps(_mm256_fmadd_pd(wr, di, _mm256_mul_pd(wi, dr)));
    br = _mm_sub_ps(ar, tr);
    bi = _mm_sub_ps(ai, ti);
    ar = _mm_add_ps(ar, tr);
    ai = _mm_add_ps(ai, ti);
}

// Four butterflies with the factor (1, 0): 1 br - 0 bi and 1 bi + 0 br.
VECTOR static inline void bfly1(__m128 &ar, __m128 &ai, __m128 &br, __m128 &bi) {
    const __m128 zero = _mm_setzero_ps();
    __m128 tr = _mm_sub_ps(br, _mm_mul_ps(zero, bi));
    __m128 ti = _mm_add_ps(bi, _mm_mul_ps(zero, br));
    br = _mm_sub_ps(ar, tr);
    bi = _mm_sub_ps(ai, ti);
    ar = _mm_add_ps(ar, tr);
    ai = _mm_add_ps(ai, ti);
}

// Passes h = 1 and 2 straight from the samples, four columns at a time.
template <bool windowed> VECTOR static inline __m128 sample4(unsigned t) {
    __m128 v = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_loadl_epi64((const __m128i *)(x + t))));
    if (windowed) {
        v = _mm_mul_ps(v, _mm_loadu_ps(windcon + t + 1));
        // The windowed sample is a float: the product must not be fused with the sums of
        // the first pass.
        asm("" : "+x"(v));
    }
    return v;
}

template <bool windowed> VECTOR static void vfirst(unsigned m) {
    const __m256d w2r = _mm256_broadcast_sd(twr + 3), w2i = _mm256_broadcast_sd(twi + 3);
    float *r0 = rowre(0, m), *r1 = rowre(1, m), *r2 = rowre(2, m), *r3 = rowre(3, m);
    for (unsigned r = 0; r < m; r += 4) {
        // Rows k = 0 .. 3 take the quarters rev2(k) = 0, 2, 1, 3 of the block.
        __m128 re0 = sample4<windowed>(r), re1 = sample4<windowed>(2 * m + r);
        __m128 re2 = sample4<windowed>(m + r), re3 = sample4<windowed>(3 * m + r);
        __m128 im0 = _mm_setzero_ps(), im1 = im0, im2 = im0, im3 = im0;
        bfly1(re0, im0, re1, im1);
        bfly1(re2, im2, re3, im3);
        bfly1(re0, im0, re2, im2);
        bfly(re1, im1, re3, im3, w2r, w2i);
        _mm_store_ps(r0 + r, re0);
        _mm_store_ps(r0 + m + r, im0);
        _mm_store_ps(r1 + r, re1);
        _mm_store_ps(r1 + m + r, im1);
        _mm_store_ps(r2 + r, re2);
        _mm_store_ps(r2 + m + r, im2);
        _mm_store_ps(r3 + r, re3);
        _mm_store_ps(r3 + m + r, im3);
    }
}

// Pass h = 4 2^s over row k (columns D = m >> (s + 1) apart, D >= 4). The b values are
// converted to double as they are read, which costs the processor less than converting a
// register.
VECTOR static void vpass(float *re, float *im, unsigned m, unsigned s, unsigned k) {
    unsigned h = 4u << s, d = m >> (s + 1);
    for (unsigned t = 0; t < (1u << s); t++) {
        unsigned c = h + 4 * revbits(t, s) + k;
        __m256d wr = _mm256_broadcast_sd(twr + c), wi = _mm256_broadcast_sd(twi + c);
        float *pr = re + 2 * d * t, *pi = im + 2 * d * t;
        for (float *endr = pr + d; pr != endr; pr += 4, pi += 4) {
            __m256d br = _mm256_cvtps_pd(_mm_load_ps(pr + d));
            __m256d bi = _mm256_cvtps_pd(_mm_load_ps(pi + d));
            __m128 tr = _mm256_cvtpd_ps(_mm256_fmsub_pd(wr, br, _mm256_mul_pd(wi, bi)));
            __m128 ti = _mm256_cvtpd_ps(_mm256_fmadd_pd(wr, bi, _mm256_mul_pd(wi, br)));
            __m128 ar = _mm_load_ps(pr), ai = _mm_load_ps(pi);
            _mm_store_ps(pr + d, _mm_sub_ps(ar, tr));
            _mm_store_ps(pi + d, _mm_sub_ps(ai, ti));
            _mm_store_ps(pr, _mm_add_ps(ar, tr));
            _mm_store_ps(pi, _mm_add_ps(ai, ti));
        }
    }
}

// The last two passes, four columns at a time after transposing them, and the store in
// interleaved order.
VECTOR static inline void putgroup(unsigned g, __m128 re, __m128 im) {
    float *out = dat + 1 + 8 * g;
    _mm_storeu_ps(out, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(out + 4, _mm_unpackhi_ps(re, im));
}

VECTOR static void vlast(unsigned m, unsigned lbits) {
    unsigned s = lbits - 4; // pass h = m
    const float *r0 = rowre(0, m), *r1 = rowre(1, m), *r2 = rowre(2, m), *r3 = rowre(3, m);
    const double *w1r = twr + m, *w1i = twi + m, *w2r = twr + 2 * m, *w2i = twi + 2 * m;
    for (unsigned r = 0; r < m; r += 4) {
        __m128 re0 = _mm_load_ps(r0 + r), re1 = _mm_load_ps(r1 + r);
        __m128 re2 = _mm_load_ps(r2 + r), re3 = _mm_load_ps(r3 + r);
        __m128 im0 = _mm_load_ps(r0 + m + r), im1 = _mm_load_ps(r1 + m + r);
        __m128 im2 = _mm_load_ps(r2 + m + r), im3 = _mm_load_ps(r3 + m + r);
        _MM_TRANSPOSE4_PS(re0, re1, re2, re3);
        _MM_TRANSPOSE4_PS(im0, im1, im2, im3);
        unsigned c = 4 * revbits(r / 4, s);
        __m256d wr = _mm256_load_pd(w1r + c), wi = _mm256_load_pd(w1i + c);
        bfly(re0, im0, re2, im2, wr, wi);
        bfly(re1, im1, re3, im3, wr, wi);
        unsigned c0 = 4 * revbits(r / 2, s + 1), c1 = 4 * revbits(r / 2 + 1, s + 1);
        bfly(re0, im0, re1, im1, _mm256_load_pd(w2r + c0), _mm256_load_pd(w2i + c0));
        bfly(re2, im2, re3, im3, _mm256_load_pd(w2r + c1), _mm256_load_pd(w2i + c1));
        putgroup(revbits(r, lbits - 2), re0, im0);
        putgroup(revbits(r + 1, lbits - 2), re1, im1);
        putgroup(revbits(r + 2, lbits - 2), re2, im2);
        putgroup(revbits(r + 3, lbits - 2), re3, im3);
    }
}

VECTOR static void vectorfft(unsigned nn) {
    unsigned m = nn / 4, lbits = unsigned(__builtin_ctz(nn));
    if (windowtype == 1)
        vfirst<false>(m);
    else
        vfirst<true>(m);
    unsigned middle = lbits - 4; // passes s = 0 .. lbits - 5
    for (unsigned k = 0; k < 4; k++) {
        float *re = rowre(k, m), *im = re + m;
        unsigned s = 0;
        if (middle % 2) vpass(re, im, m, s++, k);
        for (; s < middle; s += 2) {
            vpass(re, im, m, s, k);
            vpass(re, im, m, s + 1, k);
        }
    }
    vlast(m, lbits);
}

static bool haveavx() {
    static const bool avx = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return avx;
}
#else
static void makerbits() {}
static void vectorfft(unsigned nn) {
    plainfft(nn);
}
static bool haveavx() {
    return false;
}
#endif

// The length and window the transform can work with, and the factor tables made.
static bool prepare(unsigned nn) {
    if (!goodlength(int(nn))) return false;
    if (windowtype < 1 || windowtype > 3) return false;
    if (!twiddled) {
        maketwiddles();
        makerbits();
    }
    return true;
}

// Whether a path can take a block of nn samples on this processor.
static bool takes(fft_path path, unsigned nn) {
    switch (path) {
    case fft_path::avx512:
        return nn >= 32 && transform::have_avx512();
    case fft_path::avx2:
        return nn >= 16 && haveavx();
    default:
        return true;
    }
}

static void run(fft_path path, unsigned nn) {
    if (path == fft_path::avx512) {
        transform::fft_avx512(nn);
    } else if (path == fft_path::avx2) {
        vectorfft(nn);
    } else {
        if (revlen != nn) makerev(nn);
        plainfft(nn);
    }
}

void fft() {
    unsigned nn = unsigned(nsamples);
    if (!prepare(nn)) return;
    for (fft_path path : {fft_path::avx512, fft_path::avx2, fft_path::plain})
        if (takes(path, nn)) return run(path, nn);
}

void plain_fft() {
    fft_by(fft_path::plain);
}

bool fft_by(fft_path path) {
    unsigned nn = unsigned(nsamples);
    if (!prepare(nn) || !takes(path, nn)) return false;
    run(path, nn);
    return true;
}

// The magnitude of element k scaled by 1 / nsf, as a float.
static inline float magnitude(int k, float nsf) {
    float t1 = dat[2 * k - 1] / nsf;
    float t2 = dat[2 * k] / nsf;
    return float(std::sqrt(double(t1) * t1 + double(t2) * t2));
}

// The intensity law: a magnitude to the value whose whole part is the colour.
static inline float law(float rms) {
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
    return rms;
}

static inline int colour(float rms) {
    return rms < maxcolour ? int(rms) : maxcolour;
}

int intensity(int k, float nsf) {
    rms = law(magnitude(k, nsf));
    return colour(rms);
}

#if defined(__x86_64__)
// Magnitudes of elements k .. k + 3: the same float quotients, the squares summed in double
// (exact products, one rounding of the sum), the square root in double rounded to float.
VECTOR static inline __m128 magnitude4(int k, __m256 nsf) {
    __m256 q = _mm256_div_ps(_mm256_loadu_ps(dat + 2 * k - 1), nsf); // t1 t2 of four elements
    __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(q));
    __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(q, 1));
    // hadd gives (e0, e2, e1, e3): t1 t1 + t2 t2 of each element
    __m256d sum = _mm256_hadd_pd(_mm256_mul_pd(lo, lo), _mm256_mul_pd(hi, hi));
    sum = _mm256_permute4x64_pd(sum, 0xD8);
    return _mm256_cvtpd_ps(_mm256_sqrt_pd(sum));
}

VECTOR static int magnitudes(int first, int count, float nsf, float *out) {
    __m256 scale = _mm256_set1_ps(nsf);
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(out + i, magnitude4(first + i, scale));
    return i;
}
#endif

// The colour of a magnitude without the law's arithmetic. Where the colour can only rise
// with the magnitude, as it does for a positive slope (the logarithm, the subtraction, the
// product and each rounding are all monotonic, and neighbouring floats are far further
// apart than the logarithm's error), it is fixed by the fifteen magnitudes at which it
// steps up: step[c] is the least magnitude whose colour is c or more, found once per setting
// by bisection over the floats' bit patterns with the law itself, so every colour is the
// one the law gives. Under the logarithmic law magnitudes below 1 are colour 1 by rule,
// and the steps are found from 1 up.
//
// The magnitude is itself a rising function of the sum of squares it is the root of (the
// square root in double and its rounding to float are monotonic), so each step is also a
// least sum of squares, square[c], found once by bisection over the doubles' bit patterns
// with the same root and rounding: a bin's colour is the number of squares its sum reaches,
// with no root per bin. A block length that is a power of two makes the division by it a
// multiplication by its inverse, which rounds the same.
namespace {
struct ColourSteps {
    bool usable = false;
    std::int16_t lg = -1;
    float logbg = 0, logslope = 0, slope = 0, bg = 0;
    float from = 0;             // the least magnitude the steps cover
    float step[16] = {};        // step[1 .. 15]; step[0] is from
    double square[16] = {};     // the least sum of squares whose magnitude reaches step[c]
    std::uint8_t below = 0;     // the colour of a magnitude under from (the logarithm's rule)
    std::uint8_t nocolour = 15; // the colour of no number, as the law gives it
};
ColourSteps steps;

bool same_setting(const ColourSteps &c) {
    return c.lg == lg && c.logbg == logbg && c.logslope == logslope && c.slope == slope &&
           c.bg == bg;
}

float float_at(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint32_t bits_of(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The least float m >= from (up to infinity) whose colour is at least c; infinity's bits
// plus one when there is none.
std::uint32_t least_with(int c, std::uint32_t from) {
    const std::uint32_t top = 0x7F800000u; // +infinity
    std::uint32_t lo = from, hi = top + 1; // the answer lies in [lo, hi]
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        if (colour(law(float_at(mid))) >= c)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The magnitude of a sum of squares, rounded as magnitude() rounds it.
inline float root(double sum) {
    return float(std::sqrt(sum));
}

// The least double sum >= 0 (up to infinity, whose root is infinity) whose root is at
// least m; NaN for an m that is no number, which no sum reaches.
double least_square(float m) {
    if (std::isnan(m)) return std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::uint64_t lo = 0, hi;
    std::memcpy(&hi, &inf, sizeof hi);
    while (lo < hi) {
        std::uint64_t mid = lo + (hi - lo) / 2;
        double d;
        std::memcpy(&d, &mid, sizeof d);
        if (root(d) >= m)
            hi = mid;
        else
            lo = mid + 1;
    }
    double d;
    std::memcpy(&d, &lo, sizeof d);
    return d;
}

void find_steps() {
    steps = ColourSteps{};
    steps.lg = lg;
    steps.logbg = logbg;
    steps.logslope = logslope;
    steps.slope = slope;
    steps.bg = bg;
    steps.nocolour = std::uint8_t(colour(law(std::numeric_limits<float>::quiet_NaN())));
    float rising = lg == 1 ? logslope : slope;
    if (!(rising >= 0.0f) || !std::isfinite(logbg) || !std::isfinite(bg) || !std::isfinite(rising))
        return; // the colour may fall as the magnitude rises: the law itself for each bin
    steps.from = lg == 1 ? 1.0f : 0.0f;
    steps.below = lg == 1 ? 1 : 0;
    std::uint32_t from = bits_of(steps.from);
    steps.step[0] = steps.from;
    for (int c = 1; c <= maxcolour; c++) {
        std::uint32_t at = least_with(c, from);
        steps.step[c] = at > 0x7F800000u ? std::numeric_limits<float>::quiet_NaN() : float_at(at);
        from = std::min(at, 0x7F800000u);
    }
    for (int c = 0; c <= maxcolour; c++)
        steps.square[c] = least_square(steps.step[c]);
    steps.usable = true;
}

// step[c] as NaN never compares true: a colour the magnitudes never reach.
inline int stepped_colour(float m) {
    int c = 0;
    if (m >= steps.step[8]) c = 8;
    if (m >= steps.step[c + 4]) c += 4;
    if (m >= steps.step[c + 2]) c += 2;
    if (m >= steps.step[c + 1]) c += 1;
    return c;
}

// The same from a sum of squares.
inline int squared_colour(double sum) {
    if (!(sum >= steps.square[0])) return sum < steps.square[0] ? steps.below : steps.nocolour;
    int c = 0;
    if (sum >= steps.square[8]) c = 8;
    if (sum >= steps.square[c + 4]) c += 4;
    if (sum >= steps.square[c + 2]) c += 2;
    if (sum >= steps.square[c + 1]) c += 1;
    return c;
}

// The inverse of a block length that is a power of two (and whose inverse is a normal
// float), 0 for any other.
float exact_inverse(float nsf) {
    int e;
    if (!(nsf > 0.0f) || !std::isfinite(nsf) || std::frexp(nsf, &e) != 0.5f) return 0.0f;
    float inv = 1.0f / nsf;
    return std::isnormal(inv) ? inv : 0.0f;
}

void plain_colours(int widest, int first, int count, float nsf, std::uint8_t *colours) {
    constexpr int chunk = 64;
    float mags[chunk];
    for (int done = 0; done < count; done += chunk) {
        int n = count - done < chunk ? count - done : chunk, i = 0;
#if defined(__x86_64__)
        if (widest >= 1 && haveavx()) i = magnitudes(first + done, n, nsf, mags);
#endif
        for (; i < n; i++)
            mags[i] = magnitude(first + done + i, nsf);
        for (i = 0; i < n; i++) {
            float m = mags[i];
            int c;
            if (steps.usable && m >= steps.from)
                c = stepped_colour(m);
            else if (steps.usable && lg == 1 && m < 1.0f)
                c = 1; // the logarithmic law's rule below 1
            else
                c = colour(law(m)); // no number, or a law that may fall
            colours[done + i] = std::uint8_t(c);
        }
    }
}

// Elements first .. first + count - 1 by their sums of squares, from element `from` on;
// returns where it stopped (the vector paths leave a few for the scalar one).
int squared_colours(int first, int count, float inv, std::uint8_t *colours, int from) {
    for (int i = from; i < count; i++) {
        float t1 = dat[2 * (first + i) - 1] * inv;
        float t2 = dat[2 * (first + i)] * inv;
        colours[i] = std::uint8_t(squared_colour(double(t1) * t1 + double(t2) * t2));
    }
    return count;
}

#if defined(__x86_64__)
// Four elements at a time: the sums as magnitude4 forms them, and the colour as the count
// of squares reached, below and no number put in after.
VECTOR int squared_colours4(int first, int count, float inv, std::uint8_t *colours) {
    const __m256 scale = _mm256_set1_ps(inv);
    __m256d square[16];
    for (int c = 0; c <= maxcolour; c++)
        square[c] = _mm256_set1_pd(steps.square[c]);
    const __m256i below = _mm256_set1_epi64x(steps.below);
    const __m256i nocolour = _mm256_set1_epi64x(steps.nocolour);
    const __m256i bytes =
        _mm256_setr_epi8(0, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 8,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m256 q = _mm256_mul_ps(_mm256_loadu_ps(dat + 2 * (first + i) - 1), scale);
        __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(q));
        __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(q, 1));
        __m256d sum = _mm256_hadd_pd(_mm256_mul_pd(lo, lo), _mm256_mul_pd(hi, hi));
        sum = _mm256_permute4x64_pd(sum, 0xD8);
        __m256i c = _mm256_setzero_si256();
        for (int k = 1; k <= maxcolour; k++)
            c = _mm256_sub_epi64(c, _mm256_castpd_si256(_mm256_cmp_pd(sum, square[k], _CMP_GE_OQ)));
        __m256i under = _mm256_castpd_si256(_mm256_cmp_pd(sum, square[0], _CMP_LT_OQ));
        __m256i nan = _mm256_castpd_si256(_mm256_cmp_pd(sum, sum, _CMP_UNORD_Q));
        c = _mm256_blendv_epi8(c, below, under);
        c = _mm256_blendv_epi8(c, nocolour, nan);
        c = _mm256_shuffle_epi8(c, bytes);
        __m128i four = _mm_or_si128(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
        std::uint32_t out = std::uint32_t(_mm_cvtsi128_si32(four));
        std::memcpy(colours + i, &out, sizeof out);
    }
    return i;
}

#define WIDE __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw")))

bool wide_colours() {
    static const bool wide =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
    return wide;
}

// Eight elements at a time, the colour found by halving among the sixteen squares held in
// two registers.
WIDE int squared_colours8(int first, int count, float inv, std::uint8_t *colours) {
    const __m256 scale = _mm256_set1_ps(inv);
    const __m512d low = _mm512_loadu_pd(steps.square), high = _mm512_loadu_pd(steps.square + 8);
    const __m512d from = _mm512_set1_pd(steps.square[0]), eight = _mm512_set1_pd(steps.square[8]);
    const __m512i evens = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i odds = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    const __m512i four = _mm512_set1_epi64(4), two = _mm512_set1_epi64(2);
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i below = _mm512_set1_epi64(steps.below);
    const __m512i nocolour = _mm512_set1_epi64(steps.nocolour);
    const __mmask8 all = 0xFF; // every lane (the masked forms need no undefined source)
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const float *d = dat + 2 * (first + i) - 1;
        __m512d lo = _mm512_maskz_cvtps_pd(all, _mm256_mul_ps(_mm256_loadu_ps(d), scale));
        __m512d hi = _mm512_maskz_cvtps_pd(all, _mm256_mul_ps(_mm256_loadu_ps(d + 8), scale));
        lo = _mm512_mul_pd(lo, lo);
        hi = _mm512_mul_pd(hi, hi);
        __m512d sum = _mm512_add_pd(_mm512_permutex2var_pd(lo, evens, hi),
                                    _mm512_permutex2var_pd(lo, odds, hi));
        __m512i c = _mm512_maskz_mov_epi64(_mm512_cmp_pd_mask(sum, eight, _CMP_GE_OQ),
                                           _mm512_set1_epi64(8));
        __m512i at = _mm512_add_epi64(c, four);
        c = _mm512_mask_mov_epi64(
            c, _mm512_cmp_pd_mask(sum, _mm512_permutex2var_pd(low, at, high), _CMP_GE_OQ), at);
        at = _mm512_add_epi64(c, two);
        c = _mm512_mask_mov_epi64(
            c, _mm512_cmp_pd_mask(sum, _mm512_permutex2var_pd(low, at, high), _CMP_GE_OQ), at);
        at = _mm512_add_epi64(c, one);
        c = _mm512_mask_mov_epi64(
            c, _mm512_cmp_pd_mask(sum, _mm512_permutex2var_pd(low, at, high), _CMP_GE_OQ), at);
        c = _mm512_mask_mov_epi64(c, _mm512_cmp_pd_mask(sum, from, _CMP_LT_OQ), below);
        c = _mm512_mask_mov_epi64(c, _mm512_cmp_pd_mask(sum, sum, _CMP_UNORD_Q), nocolour);
        _mm_storel_epi64((__m128i *)(colours + i), _mm512_maskz_cvtepi64_epi8(all, c));
    }
    return i;
}
#endif
} // namespace

void intensities_with(int widest, int first, int count, float nsf, std::uint8_t *colours) {
    if (count <= 0) return;
    if (!same_setting(steps)) find_steps();
    float inv = exact_inverse(nsf);
    if (steps.usable && inv != 0.0f) {
        int i = 0;
#if defined(__x86_64__)
        if (widest >= 2 && wide_colours())
            i = squared_colours8(first, count, inv, colours);
        else if (widest >= 1 && haveavx())
            i = squared_colours4(first, count, inv, colours);
#endif
        squared_colours(first, count, inv, colours, i);
    } else {
        plain_colours(widest, first, count, nsf, colours);
    }
    rms = law(magnitude(first + count - 1, nsf));
}

void intensities(int first, int count, float nsf, std::uint8_t *colours) {
    intensities_with(2, first, count, nsf, colours);
}
