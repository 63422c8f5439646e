// Graphics mode and the two palettes. Colour index 0 is the weakest signal and 15 the
// strongest; both palettes run from black to white, so text in colour 15 reads the same.
#include "platform/dos.h"
#include "platform/graphics.h"
#include "shell/screens.h"
#include "shell/settings.h"

int g_driver = VGA;
int g_mode = VGAHI;

// The colour palette: black through blues, magenta and reds to yellow and white (6-bit
// rgbRGB codes).
struct palettetype newpalette = {16, {0x00, 0x08, 0x01, 0x09, 0x19, 0x05, 0x0C, 0x04, 0x24,
                                      0x34, 0x26, 0x1A, 0x16, 0x3E, 0x37, 0x3F}};

// The palette the mode set left, read afresh on every entry.
struct palettetype oldpalette;

constexpr int video = 0x10;   // BIOS video interrupt
constexpr int setdac = 0x1010; // set one DAC colour register: BX, DH red, CH green, CL blue

int setupgraph() {
    initgraph(&g_driver, &g_mode, "");
    if (graphresult() != grOk) return 0;
    getpalette(&oldpalette);
    setallpalette(&newpalette);
    if (grey == -1) greypal();
    return -1;
}

// Greys 3, 7, ... 63 in DAC registers 0 to 15, and palette entry i showing register i.
void greypal() {
    union REGS regs;
    for (int i = 0; i < 16; i++) {
        regs.x.ax = setdac;
        regs.x.bx = i;
        regs.h.dh = regs.h.ch = regs.h.cl = 4 * i + 3;
        int86(video, &regs, &regs);
        setpalette(i, i);
    }
}
