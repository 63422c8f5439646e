// The VGA's character generator: bitmap fonts compiled in at build time, indexed by
// character code, one byte per glyph row with bit 7 the leftmost pixel. The 8x8 font draws
// text in graphics mode, the 8x16 font the text screen and console text over graphics.
#pragma once

namespace machine {

extern const unsigned char font8x8[256][8];
extern const unsigned char font8x16[256][16];

} // namespace machine
