// What the transform's paths share: the factor tables worked out once by spectrum.cpp, and
// the AVX-512 path (transform_avx512.cpp), which does the same butterflies on eight lanes.
#pragma once

#include <cstdint>

#include "receive/spectrum.h"

namespace transform {

// Pass mmax (h = mmax / 2 butterflies per group) keeps its h factors at entries h .. 2h - 1,
// in double, the precision the butterflies multiply in.
extern double twr[2 * maxsamples], twi[2 * maxsamples];
extern std::uint16_t rbits[maxsamples]; // the 11-bit reversal of each index

// The reversal of t in s bits.
inline unsigned revbits(unsigned t, unsigned s) {
    return s == 0 ? 0 : rbits[t] >> (11 - s);
}

// The processor has AVX-512 F, DQ, VL and BW.
bool have_avx512();
// The transform of x into dat on eight lanes, for 32 <= nn <= maxsamples, nn a power of
// two, with the tables made: the same bits as the plain transform.
void fft_avx512(unsigned nn);

} // namespace transform
