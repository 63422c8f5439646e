// The waterfall: each spectrum of the captured audio becomes one column of coloured pixels,
// successive columns advance across the band and wrap, so MT-Hell tones paint their glyphs
// as text. Below the band a strip carries a tick every ten seconds and the time at each
// full minute. Block length, window, overlap, range, scan, palette and intensity law are
// tuned from the keyboard while reception goes on.
#include <cstdio>

#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/graphics.h"
#include "receive/spectrum.h"
#include "shell/screens.h"
#include "shell/settings.h"
#include "sound/sb16.h"

constexpr int bandcols = 580;  // columns of the band; the line position wraps here
constexpr int eraserlead = 40; // the strip is cleared this many columns ahead
constexpr int bandbins = 256;  // elements drawn per line
constexpr int bandbase = 256;  // the band's bottom row
constexpr int ticktop = 267, tickbottom = 273, stampy = 280, stripbottom = 289;
constexpr int tickevery = 10;     // seconds between ticks
constexpr int onebinlength = 512; // from this length on each bin is one row
constexpr int rxrate = 5000;

constexpr int keyesc = 0x011B, keyplus = 0x0D2B, keypadplus = 0x4E2B;
constexpr int keyminus = 0x0C2D, keypadminus = 0x4A2D;
constexpr int keyW = 0x1157, keyw = 0x1177, keyU = 0x1655, keyu = 0x1675;
constexpr int keyA = 0x1E41, keya = 0x1E61, keyD = 0x2044, keyd = 0x2064;
constexpr int keyG = 0x2247, keyg = 0x2267, keyL = 0x264C, keyl = 0x266C;
constexpr int keyF2 = 0x3C00, keyF3 = 0x3D00, keyF4 = 0x3E00, keyF5 = 0x3F00;
constexpr int keyF6 = 0x4000, keyF7 = 0x4100, keyF8 = 0x4200, keyF9 = 0x4300;
constexpr int keyF10 = 0x4400;

constexpr int shortest = 32, longest = 2048;

static int lc, lc1, tflag, cont;

// A lowest bin from a hand-edited file that lies outside the spectrum of the current
// length (or below the first element) would draw from past the end of the transform.
static void mendbotty() {
    if (botty < 1 || botty > nsamples / 2) botty = 1;
}

// One spectrum as the column lc: bin botty + i takes step1 rows from the band's bottom up
// (or from the top down when the scan is reversed), drawn in one call.
static void drawline() {
    int step1 = nsamples < onebinlength ? bandbins / (nsamples / 2) : 1;
    float nsf = float(nsamples);
    fft();
    std::uint8_t colours[bandbins];
    intensities(botty, bandbins, nsf, colours);
    if (dispupdown == 0)
        putcolumn(lc, bandbase, -step1, step1, bandbins, colours);
    else
        putcolumn(lc, 0, step1, step1, bandbins, colours);
}

// A tick in the column the next line takes, once per qualifying second, and the time
// at each full minute.
static void marktime() {
    struct time t;
    char tstri[10];
    gettime(&t);
    if (t.ti_sec % tickevery != 0) {
        tflag = 0;
    } else if (tflag == 0) {
        setcolor(15);
        moveto(lc, ticktop);
        lineto(lc, tickbottom);
        if (t.ti_sec == 0) {
            std::snprintf(tstri, sizeof tstri, "%2d:%2d", t.ti_hour, t.ti_min);
            outtextxy(lc, stampy, tstri);
        }
        tflag = 1;
    }
}

static void erasestrip() {
    if (++lc1 == bandcols) lc1 = 0;
    setcolor(0);
    moveto(lc1, ticktop);
    lineto(lc1, stripbottom);
}

// A new block length: save it, show it, restart capture and the analysis.
static void newlength() {
    savefoursettings();
    getdefaults();
    mendbotty();
    printsettings();
    setrxdn();
    initdsp_rx();
    reset_fft();
    mendbotty();
}

static void dokey(int c) {
    switch (c) {
    case keyesc:
        cont = 1;
        break;
    case keyplus:
    case keypadplus:
        nsamples = nsamples * 2;
        if (nsamples > longest) nsamples = longest;
        newlength();
        break;
    case keyminus:
    case keypadminus:
        nsamples = nsamples / 2;
        if (nsamples < shortest) nsamples = shortest;
        botty = 1;
        newlength();
        break;
    case keyW:
    case keyw:
        if (++windowtype > 3) windowtype = 1;
        savefoursettings();
        printsettings();
        reset_fft();
        break;
    case keyU:
    case keyu:
        dispupdown ^= 1;
        printsettings();
        break;
    case keyA:
    case keya:
        if (++arrayfac > 4) arrayfac = 1;
        savefoursettings();
        printsettings();
        break;
    case keyD:
    case keyd:
        botty = botty + 255;
        if (botty >= nsamples / 2 - 255) botty = 1;
        savefoursettings();
        printsettings();
        break;
    case keyG:
    case keyg:
        grey = ~grey;
        if (grey == -1) {
            greypal();
        } else {
            setupgraph();
            printsettings();
        }
        savefoursettings();
        break;
    case keyL:
    case keyl:
        lg ^= 1;
        printsettings();
        break;
    case keyF2:
        if (logslope < 10) {
            logslope = logslope + 0.5;
            printsettings();
        }
        break;
    case keyF3:
        if (logslope > 0) {
            logslope = logslope - 0.5;
            printsettings();
        }
        break;
    case keyF4:
        if (logbg < 15) {
            logbg = logbg + 0.5;
            printsettings();
        }
        break;
    case keyF5:
        if (logbg > 0) {
            logbg = logbg - 0.5;
            printsettings();
        }
        break;
    case keyF6:
        if (slope < 0.002) {
            slope = slope + 0.00005;
            printsettings();
        }
        break;
    case keyF7:
        if (slope > 0.00001) {
            slope = slope - 0.00005;
            printsettings();
        }
        break;
    case keyF8:
        if (bg < 10) {
            bg = bg + 0.5;
            printsettings();
        }
        break;
    case keyF9:
        if (bg > 0) {
            bg = bg - 0.5;
            printsettings();
        }
        break;
    case keyF10:
        savepix();
        break;
    default:
        break;
    }
}

void fourier() {
    reset_fft();
    mendbotty();
    basesamplerate = rxrate;
    initdsp_rx();
    lc = 0;
    lc1 = eraserlead;
    setupgraph();
    printsettings();
    setcolor(15);
    cont = 0;
    tflag = 0;
    do {
        readadc2(nsamples, arrayfac);
        drawline();
        if (++lc == bandcols) lc = 0;
        marktime();
        erasestrip();
        if (bioskey(KEYBRD_READY)) dokey(bioskey(KEYBRD_READ));
    } while (cont == 0);
    setrxdn();
    closegraph();
    savefoursettings();
}
