// The transform on eight lanes (AVX-512): the butterflies of the plain transform in another
// arrangement, each done with the same operations in the same order, so that every bit of
// the result is the same.
//
// Complex index p of the bit-reversed array is written p = 8 g + k (k = 0 .. 7), and
// g = rev(r) with r of L - 3 bits (N = 2^L, M = N / 8). The element lives in row k, column r.
//  - Passes h = 1, 2, 4 pair elements of one column: column r holds x[rev3(k) M + r], so
//    eight columns at a time are eight contiguous samples of each eighth of the block.
//  - Pass h = 8 2^s pairs bit s of g, that is bit L - 4 - s of r: columns D = M / 2^(s+1)
//    apart in the same row, with the factor w_h[8 rev_s(r / 2D) + k], one for eight
//    columns as long as D >= 8. Two such passes are done on each load of the data.
//  - The last three passes (D = 4, 2, 1) come after an 8 x 8 transposition, which makes
//    vectors of the columns r0 .. r0 + 7 with k along the lanes; the result is then stored
//    interleaved, p = 8 rev(r) + k, into the array. (At N = 32 there are four columns and
//    two such passes.)
// Each butterfly multiplies in double, fused where the scalar one rounds an exact product
// (a product of two floats is exact in double), and adds in float as the scalar one does; a
// factor (1, 0) is worked in float, which is exact as well.
#include "receive/transform.h"

#include "shell/settings.h"

#if defined(__x86_64__)
#include <immintrin.h>

// The compiler's conversions start from an undefined vector, which it then takes for one
// used uninitialized.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace transform {
namespace {

#define WIDE __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma")))
// The steps that take their vectors by reference must be inlined for them to stay in
// registers.
#define STEP WIDE inline __attribute__((always_inline))

// Row k keeps its M real parts, then its M imaginary parts. The rows are 16 floats more
// than 2M apart: no two of the sixteen streams the first and last steps read or write share
// an address modulo 4 KiB (the processor would take a load for a store of the same low
// bits), and every row stays 64-byte aligned.
constexpr unsigned rowpad = 16;
alignas(64) float vbuf[8 * (maxsamples / 4 + rowpad)];

inline float *row(unsigned k, unsigned m) {
    return vbuf + k * (2 * m + rowpad);
}

// Eight butterflies with factors (wr, wi) lane by lane.
STEP void bfly(__m256 &ar, __m256 &ai, __m256 &br, __m256 &bi, __m512d wr, __m512d wi) {
    __m512d dr = _mm512_cvtps_pd(br), di = _mm512_cvtps_pd(bi);
    __m256 tr = _mm512_cvtpd_ps(_mm512_fmsub_pd(wr, dr, _mm512_mul_pd(wi, di)));
    __m256 ti = _mm512_cvtpd_ps(_mm512_fmadd_pd(wr, di, _mm512_mul_pd(wi, dr)));
    br = _mm256_sub_ps(ar, tr);
    bi = _mm256_sub_ps(ai, ti);
    ar = _mm256_add_ps(ar, tr);
    ai = _mm256_add_ps(ai, ti);
}

// Eight butterflies with the factor (1, 0) where both imaginary parts are +0: then
// 1 br - 0 bi is br, 1 bi + 0 br is +0 and the imaginary parts stay +0.
STEP void bfly1real(__m256 &ar, __m256 &br) {
    __m256 tr = br;
    br = _mm256_sub_ps(ar, tr);
    ar = _mm256_add_ps(ar, tr);
}

STEP __m512d factor(const double *w) {
    return _mm512_set1_pd(*w);
}

// Eight samples from t on, windowed or not, as floats.
template <bool windowed> STEP __m256 sample8(unsigned t) {
    __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i *)(x + t))));
    if (windowed) {
        v = _mm256_mul_ps(v, _mm256_loadu_ps(windcon + t + 1));
        // The windowed sample is a float: the product must not be fused with the sums of
        // the first pass.
        asm("" : "+x"(v));
    }
    return v;
}

// Passes h = 1, 2, 4 over the columns r .. r + 7 (of M = m), straight from the samples.
// Row k takes the eighth rev3(k) = 0, 4, 2, 6, 1, 5, 3, 7 of the block.
template <bool windowed> STEP void first(unsigned m, unsigned r, __m256 *re, __m256 *im) {
    static const unsigned eighth[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (unsigned k = 0; k < 8; k++) {
        re[k] = sample8<windowed>(eighth[k] * m + r);
        im[k] = _mm256_setzero_ps();
    }
    // h = 1: every factor (1, 0), every imaginary part +0.
    for (unsigned k = 0; k < 8; k += 2)
        bfly1real(re[k], re[k + 1]);
    // h = 2: rows 0, 2 and 4, 6 with (1, 0); 1, 3 and 5, 7 with w_2[1].
    const __m512d w2r = factor(twr + 3), w2i = factor(twi + 3);
    bfly1real(re[0], re[2]);
    bfly1real(re[4], re[6]);
    bfly(re[1], im[1], re[3], im[3], w2r, w2i);
    bfly(re[5], im[5], re[7], im[7], w2r, w2i);
    // h = 4: rows k, k + 4 with w_4[k]; rows 0 and 4 still have imaginary parts +0.
    bfly1real(re[0], re[4]);
    for (unsigned k = 1; k < 4; k++)
        bfly(re[k], im[k], re[k + 4], im[k + 4], factor(twr + 4 + k), factor(twi + 4 + k));
}

// One pass h = 8 2^s over row k (columns d = M / 2^(s+1) apart, d >= 8).
WIDE void pass1(float *re, float *im, unsigned m, unsigned s, unsigned k) {
    unsigned h = 8u << s, d = m >> (s + 1);
    for (unsigned t = 0; t < (1u << s); t++) {
        unsigned c = h + 8 * revbits(t, s) + k;
        __m512d wr = factor(twr + c), wi = factor(twi + c);
        float *pr = re + 2 * d * t, *pi = im + 2 * d * t;
        for (float *endr = pr + d; pr != endr; pr += 8, pi += 8) {
            __m256 ar = _mm256_load_ps(pr), ai = _mm256_load_ps(pi);
            __m256 br = _mm256_load_ps(pr + d), bi = _mm256_load_ps(pi + d);
            bfly(ar, ai, br, bi, wr, wi);
            _mm256_store_ps(pr, ar);
            _mm256_store_ps(pi, ai);
            _mm256_store_ps(pr + d, br);
            _mm256_store_ps(pi + d, bi);
        }
    }
}

// Passes s and s + 1 over row k on one load of the data (d = M / 2^(s+1) >= 16): in each
// group of 2d columns, quarter a pairs with c and b with e for pass s, then a with b and c
// with e for pass s + 1.
WIDE void pass2(float *re, float *im, unsigned m, unsigned s, unsigned k) {
    unsigned h = 8u << s, d = m >> (s + 1), q = d / 2;
    for (unsigned t = 0; t < (1u << s); t++) {
        unsigned c0 = h + 8 * revbits(t, s) + k;
        unsigned c1 = 2 * h + 8 * revbits(2 * t, s + 1) + k;
        unsigned c2 = 2 * h + 8 * revbits(2 * t + 1, s + 1) + k;
        __m512d w0r = factor(twr + c0), w0i = factor(twi + c0);
        __m512d w1r = factor(twr + c1), w1i = factor(twi + c1);
        __m512d w2r = factor(twr + c2), w2i = factor(twi + c2);
        float *pr = re + 2 * d * t, *pi = im + 2 * d * t;
        for (float *endr = pr + q; pr != endr; pr += 8, pi += 8) {
            __m256 ar = _mm256_load_ps(pr), ai = _mm256_load_ps(pi);
            __m256 br = _mm256_load_ps(pr + q), bi = _mm256_load_ps(pi + q);
            __m256 cr = _mm256_load_ps(pr + d), ci = _mm256_load_ps(pi + d);
            __m256 er = _mm256_load_ps(pr + d + q), ei = _mm256_load_ps(pi + d + q);
            bfly(ar, ai, cr, ci, w0r, w0i);
            bfly(br, bi, er, ei, w0r, w0i);
            bfly(ar, ai, br, bi, w1r, w1i);
            bfly(cr, ci, er, ei, w2r, w2i);
            _mm256_store_ps(pr, ar);
            _mm256_store_ps(pi, ai);
            _mm256_store_ps(pr + q, br);
            _mm256_store_ps(pi + q, bi);
            _mm256_store_ps(pr + d, cr);
            _mm256_store_ps(pi + d, ci);
            _mm256_store_ps(pr + d + q, er);
            _mm256_store_ps(pi + d + q, ei);
        }
    }
}

// The 4 x 4 transposition inside each 128-bit half of a, b, c, e.
STEP void transpose4(__m256 &a, __m256 &b, __m256 &c, __m256 &e) {
    __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
    __m256 t2 = _mm256_unpacklo_ps(c, e), t3 = _mm256_unpackhi_ps(c, e);
    a = _mm256_shuffle_ps(t0, t2, 0x44);
    b = _mm256_shuffle_ps(t0, t2, 0xEE);
    c = _mm256_shuffle_ps(t1, t3, 0x44);
    e = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// Rows v[0 .. 7] of eight columns into columns v[0 .. 7] of eight rows (of four columns,
// cols = 4, into v[0 .. 3]).
template <unsigned cols> STEP void transpose8(__m256 *v) {
    __m256 t[8];
    for (unsigned k = 0; k < 4; k++) {
        t[k] = _mm256_permute2f128_ps(v[k], v[k + 4], 0x20);
        if (cols == 8) t[k + 4] = _mm256_permute2f128_ps(v[k], v[k + 4], 0x31);
    }
    transpose4(t[0], t[1], t[2], t[3]);
    if (cols == 8) transpose4(t[4], t[5], t[6], t[7]);
    for (unsigned c = 0; c < cols; c++)
        v[c] = t[c];
}

// The same from the rows in memory, the halves put together as they are read.
STEP void transpose8(const float *const *rows, unsigned r, __m256 *v) {
    for (unsigned k = 0; k < 4; k++) {
        const float *lo = rows[k] + r, *hi = rows[k + 4] + r;
        v[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(lo)), _mm_load_ps(hi), 1);
        v[k + 4] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(lo + 4)),
                                        _mm_load_ps(hi + 4), 1);
    }
    transpose4(v[0], v[1], v[2], v[3]);
    transpose4(v[4], v[5], v[6], v[7]);
}

STEP __m512d factors(const double *w) {
    return _mm512_loadu_pd(w);
}

// Column g of the result, k along the lanes, into its place p = 8 g + k, interleaved.
STEP void put(unsigned g, __m256 re, __m256 im) {
    const __m512i order = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
    _mm512_storeu_ps(dat + 1 + 16 * g, _mm512_permutex2var_ps(_mm512_zextps256_ps512(re), order,
                                                              _mm512_zextps256_ps512(im)));
}

// The last passes over the columns r .. r + cols - 1 (k along the lanes), and the store.
template <unsigned cols>
STEP void last(unsigned m, unsigned lbits, unsigned r, __m256 *re, __m256 *im) {
    if (cols == 8) { // h = M: columns 4 apart
        unsigned c = m + 8 * revbits(r / 8, lbits - 6);
        __m512d wr = factors(twr + c), wi = factors(twi + c);
        for (unsigned j = 0; j < 4; j++)
            bfly(re[j], im[j], re[j + 4], im[j + 4], wr, wi);
    }
    for (unsigned half = 0; half < cols / 4; half++) { // h = 2M: columns 2 apart
        unsigned c = 2 * m + 8 * revbits(r / 4 + half, lbits - 5);
        __m512d wr = factors(twr + c), wi = factors(twi + c);
        for (unsigned j = 4 * half; j < 4 * half + 2; j++)
            bfly(re[j], im[j], re[j + 2], im[j + 2], wr, wi);
    }
    for (unsigned i = 0; i < cols / 2; i++) { // h = 4M: neighbouring columns
        unsigned c = 4 * m + 8 * revbits(r / 2 + i, lbits - 4);
        bfly(re[2 * i], im[2 * i], re[2 * i + 1], im[2 * i + 1], factors(twr + c),
             factors(twi + c));
    }
    for (unsigned j = 0; j < cols; j++)
        put(revbits(r + j, lbits - 3), re[j], im[j]);
}

// N = 32 and 64: the whole block in registers.
template <bool windowed> WIDE void small(unsigned nn) {
    unsigned m = nn / 8, lbits = nn == 32 ? 5 : 6;
    __m256 re[8], im[8];
    // At N = 32 the four lanes above each row's columns hold samples of the next eighth;
    // what is worked out from them is not kept.
    first<windowed>(m, 0, re, im);
    if (nn == 32) {
        transpose8<4>(re);
        transpose8<4>(im);
        last<4>(m, lbits, 0, re, im);
    } else {
        transpose8<8>(re);
        transpose8<8>(im);
        last<8>(m, lbits, 0, re, im);
    }
}

template <bool windowed> WIDE void large(unsigned nn) {
    unsigned m = nn / 8, lbits = unsigned(__builtin_ctz(nn));
    float *rows[8];
    for (unsigned k = 0; k < 8; k++)
        rows[k] = row(k, m);
    for (unsigned r = 0; r < m; r += 8) {
        __m256 re[8], im[8];
        first<windowed>(m, r, re, im);
        for (unsigned k = 0; k < 8; k++) {
            _mm256_store_ps(rows[k] + r, re[k]);
            _mm256_store_ps(rows[k] + m + r, im[k]);
        }
    }
    unsigned middle = lbits - 6; // passes s = 0 .. lbits - 7
    for (unsigned k = 0; k < 8; k++) {
        float *re = rows[k], *im = re + m;
        unsigned s = 0;
        if (middle % 2) pass1(re, im, m, s++, k);
        for (; s < middle; s += 2)
            pass2(re, im, m, s, k);
    }
    const float *ims[8];
    for (unsigned k = 0; k < 8; k++)
        ims[k] = rows[k] + m;
    for (unsigned r = 0; r < m; r += 8) {
        __m256 re[8], im[8];
        transpose8(rows, r, re);
        transpose8(ims, r, im);
        last<8>(m, lbits, r, re, im);
    }
}

} // namespace

bool have_avx512() {
    static const bool have =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return have;
}

void fft_avx512(unsigned nn) {
    bool windowed = windowtype != 1;
    if (nn <= 64)
        windowed ? small<true>(nn) : small<false>(nn);
    else
        windowed ? large<true>(nn) : large<false>(nn);
}

} // namespace transform

#else
namespace transform {
bool have_avx512() {
    return false;
}
void fft_avx512(unsigned) {}
} // namespace transform
#endif
