// MT-Hell transmission: the font, the keying-shape table, the tone synthesis, the transmit
// screen and the CW identification.
#pragma once

#include <cstdint>

struct letel {
    std::uint16_t nel;   // columns of the glyph
    std::uint16_t el[7]; // column bitmaps in sending order, bit 0 the bottom row
};

extern float rcos1[100];
extern letel tmplet;

void initrcos();
void mthellsend(int c, int speed);
void mthell(int speed);
void cwid();
