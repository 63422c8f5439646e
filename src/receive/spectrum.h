// The receive displays: the analysis block, the window table, the transform and the
// intensity mapping of one bin to a colour index; the waterfall's settings panel; the
// scope's microphone level.
#pragma once

#include <cstdint>

constexpr int maxsamples = 2048;

extern std::int16_t x[maxsamples];
extern float windcon[maxsamples + 1];
extern float dat[2 * maxsamples + 1];
extern float rms;

void reset_fft();
void fft();
void plain_fft(); // the same transform without vector instructions, always
// The paths the transform can take, each with the same bits; fft takes the fastest the
// processor has for the length.
enum class fft_path { plain, avx2, avx512 };
// The transform by one path, for the tests and benchmarks that hold the paths to one
// another: false, and nothing done, where the processor, the length or the window does not
// allow it.
bool fft_by(fft_path path);
int intensity(int k, float nsf); // colour index 0..15 of dat element k
// The colours of elements first .. first + count - 1 into colours[0 .. count - 1], each as
// intensity gives it; rms is left as the last element's.
void intensities(int first, int count, float nsf, std::uint8_t *colours);
// The same with the vector instructions limited to `widest`: 0 none, 1 AVX2, 2 AVX-512 (as
// far as the processor has them), to compare the paths.
void intensities_with(int widest, int first, int count, float nsf, std::uint8_t *colours);

// Settings panel and frequency labels of the waterfall.
extern char opstring[80];
extern float binsize; // Hz per bin
void printsettings();

// Scope.
extern std::int16_t mgain; // microphone level, twice the mixer's 5-bit field: 0 .. 62
extern int l;              // screen row of the sample just plotted
