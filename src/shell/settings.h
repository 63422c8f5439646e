// The settings record: thirteen process-wide values kept in DEFAULT.TXT, in file order.
#pragma once

#include <cstdint>

extern std::int16_t decim;      // capture hands out every decim-th sample
extern std::int16_t windowtype; // 1 none, 2 Hanning, 3 Blackman-Harris
extern std::int16_t lg;         // 1 logarithmic intensity, else linear
extern std::int16_t grey;       // -1 grey palette, else colours
extern std::int16_t nsamples;   // FFT length
extern float logslope;
extern float logbg;
extern float slope;
extern float bg;
extern std::int16_t botty;      // lowest FFT element shown
extern char callsign[10];       // "X" when none is set
extern std::int16_t arrayfac;   // share of fresh samples per block: 1 all .. 4 an eighth
extern std::int16_t dispupdown; // 0 bottom to top, else top to bottom

void getdefaults();
void savefoursettings();
void loadorcreate(); // read DEFAULT.TXT, or create it from the values in memory
