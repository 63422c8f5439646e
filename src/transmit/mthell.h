// MT-Hell transmission: the font, the keying-shape table, the tone synthesis, the transmit
// screen and the CW identification.
#pragma once

#include <cstdint>

struct letel {
    std::uint16_t nel;   // columns of the glyph
    std::uint16_t el[7]; // column bitmaps in sending order, bit 0 the bottom row
};

constexpr int nlets = 44;  // glyphs in the font
constexpr int nrcos = 100; // steps of the keying-shape ramp

extern const char vocab[nlets]; // the font's characters, no terminating NUL
extern const letel lets[nlets]; // their glyphs, parallel to vocab
extern float rcos1[nrcos];      // raised-cosine ramp, near 0 up to 1
extern letel tmplet;            // the glyph being sent (the last one, once sent)

void initrcos();
void mthellsend(int c, int speed);

void morsewind();
void mthell(int speed);

// Morse table: indexed by character code - morsefirst, from ',' to 'Z'.
constexpr int morsefirst = ',';
constexpr int nmorse = 'Z' - ',' + 1;
extern const std::int16_t length[nmorse]; // elements of each character
extern const std::int8_t letts[nmorse];   // dash bits, first element in the highest used bit

void cwid();
