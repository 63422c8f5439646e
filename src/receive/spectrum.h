// Spectrum analysis: the analysis block, the window table, the transform and the
// intensity mapping of one bin to a colour index.
#pragma once

#include <cstdint>

constexpr int maxsamples = 2048;

extern std::int16_t x[maxsamples];
extern float windcon[maxsamples + 1];
extern float dat[2 * maxsamples + 1];
extern float rms;

void reset_fft();
void fft();
int intensity(int k, float nsf); // colour index 0..15 of dat element k
