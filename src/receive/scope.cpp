// The scope: the captured input as an oscilloscope trace, 640 samples a sweep across the
// screen, with the card's microphone level and gain control set from the keyboard.
#include <cstdio>

#include "platform/bios.h"
#include "platform/graphics.h"
#include "receive/spectrum.h"
#include "shell/screens.h"
#include "sound/sb16.h"

std::int16_t mgain;
int l;

constexpr unsigned char miclevel = 0x3A; // mixer: level in bits 7-3, 2 dB steps
constexpr unsigned char micagc = 0x43;   // mixer: bit 0 clear = AGC on
constexpr int loudest = 62;              // mgain at 0 dB
constexpr int sweep = 640;               // samples across the screen
constexpr int centre = 128;              // row of a zero sample
constexpr int rxrate = 5000;

constexpr int keyesc = 0x011B, keyleft = 0x4B00, keyright = 0x4D00, keyF3 = 0x3D00;

static int cont;

static void setlevel() {
    mixerwrite(miclevel, (unsigned char)((mgain << 2) & 0xF8));
}

static void dokey(int c) {
    switch (c) {
    case keyesc:
        cont = 1;
        break;
    case keyleft:
        mgain = (mgain - 2) & 0x3E;
        setlevel();
        break;
    case keyright:
        mgain = (mgain + 2) & 0x3E;
        setlevel();
        break;
    case keyF3: {
        unsigned char mix = (mixerread(micagc) & 1) ^ 1;
        mixerwrite(micagc, mix);
        break;
    }
    default:
        break;
    }
}

// Help and status lines, the status read back from the mixer.
static void status() {
    char str[50];
    outtextxy(10, 330, "Key left and right arrows to alter I/P level");
    outtextxy(10, 340, "Key F3 to toggle SB16 AGC on/off");
    outtextxy(10, 350, "ESC to exit");
    mgain = (mixerread(miclevel) >> 2) & 0x3E;
    std::snprintf(str, sizeof str, "MIC    Volume   -%2udB", unsigned(loudest - mgain));
    outtextxy(40, 370, str);
    if ((mixerread(micagc) & 1) == 0)
        outtextxy(40, 380, "AGC is ON");
    else
        outtextxy(40, 380, "AGC is OFF");
}

// Row of a sample: the division truncates toward zero, so -255 .. 255 all sit on the
// centre row and full scale reaches rows 0 and 255.
static int row(int s) {
    return centre + s / 256;
}

void grapho() {
    reset_fft();
    basesamplerate = rxrate;
    initdsp_rx();
    setupgraph();
    cont = 0;
    do {
        cleardevice();
        status();
        moveto(0, centre - 1);
        lineto(sweep - 1, centre - 1);
        moveto(0, 255);
        lineto(0, 0);
        for (int i = 0; i < sweep; i++) {
            l = row(getdat());
            lineto(i, l);
            if (bioskey(KEYBRD_READY)) dokey(bioskey(KEYBRD_READ));
        }
    } while (cont == 0);
    setrxdn();
    closegraph();
}
