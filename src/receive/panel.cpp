// The waterfall's settings panel below the band and the two frequency labels beside it.
// Redrawn whole after every settings change; it leaves the band's viewport selected.
#include <cstdio>

#include "platform/graphics.h"
#include "receive/spectrum.h"
#include "shell/settings.h"
#include "sound/sb16.h"

// Shows the receive settings and key help as text below the band, with a strip of colour samples,
// and writes the band's frequency limits beside it. Control starts in printsettings, which selects
// and clears the panel's viewport; the columns and the legend draw relative to that, so they must
// run before labels switches to a viewport of its own. Formatted lines go through the shared
// opstring, which must be filled before say draws it. Span, bin size and frequency labels derive
// from samplerate.
char opstring[80];
float binsize;

// Regions of the 640x480 screen.
constexpr int panelleft = 0, paneltop = 300, panelright = 639, panelbottom = 479;
// This strip lies inside the band's region, which runs to column 639, so band drawing from column
// 600 on shares its pixels.
constexpr int labelleft = 600, labeltop = 0, labelright = 639, labelbottom = 289;
constexpr int bandleft = 0, bandtop = 0, bandright = 639, bandbottom = 289;

constexpr int leftcol = 0, rightcol = 300;
constexpr int legendleft = 610, legendright = 630, legendtop = 30, legendstrip = 10;
constexpr int bandbins = 256; // elements shown in the band
constexpr int labelx = 1, labellow = 269;

static void say(int x, int y) {
    outtextxy(x, y, opstring);
}

static void text(int x, int y, const char *s) {
    outtextxy(x, y, s);
}

// Sample rate after decimation; a file can hold no usable decim only by hand editing.
static long samplerate() {
    // The division drops the fraction: 44100 / 8 gives 5512, and the figures derived from it carry
    // that rounding.
    return long(basesamplerate) / (decim > 0 ? decim : 1);
}

static void leftcolumn() {
    long sr = samplerate();
    std::snprintf(opstring, sizeof opstring, "   SB16 Sampling Rate = %i Hz", basesamplerate);
    say(leftcol, 10);
    std::snprintf(opstring, sizeof opstring, "   Decimation Factor = %i ", decim);
    say(leftcol, 20);
    switch (windowtype) {
    case 1:
        std::snprintf(opstring, sizeof opstring, "   Window Type = None");
        break;
    case 2:
        std::snprintf(opstring, sizeof opstring, "   Window Type = Hanning");
        break;
    case 3:
        std::snprintf(opstring, sizeof opstring, "   Windowtype = Blackman-Harris");
        break;
    // The transform refuses types outside 1 to 3, so the bare number shows which value is set.
    default:
        std::snprintf(opstring, sizeof opstring, "   Window Type = %i", windowtype);
        break;
    }
    say(leftcol, 30);
    if (lg == 1)
        std::snprintf(opstring, sizeof opstring, "   Intensity Conversion is Logarithmic");
    else
        std::snprintf(opstring, sizeof opstring, "   Intensity Conversion is Linear");
    say(leftcol, 40);
    std::snprintf(opstring, sizeof opstring, "   Number of Samples = %i", nsamples);
    say(leftcol, 50);
    std::snprintf(opstring, sizeof opstring, "   Samplerate = %i Hz", int(sr));
    say(leftcol, 60);
    std::snprintf(opstring, sizeof opstring, "   Span = %i Hz", int(sr / 2));
    say(leftcol, 70);
    // Drawing the panel also updates this global. At 5000 Hz and 1024 samples it is about 4.9 Hz.
    binsize = float(sr) / nsamples;
    std::snprintf(opstring, sizeof opstring, "   Binsize = %6.1f Hz", binsize);
    say(leftcol, 80);
    // Only the law in use is shown, with its own keys. The logarithmic BG is subtracted before the
    // slope multiplies, the linear one after it, so the two are not in the same units.
    if (lg == 1) {
        std::snprintf(opstring, sizeof opstring, "   Log mode slope = %4.2f", logslope);
        say(leftcol, 90);
        text(leftcol, 100, "F2 to raise and F3 to lower");
        std::snprintf(opstring, sizeof opstring, "   Log mode BG = %4.2f", logbg);
        say(leftcol, 120);
        text(leftcol, 130, "F4 to raise and F5 to lower");
    } else {
        std::snprintf(opstring, sizeof opstring, "   Linear mode slope = %8.6f", slope);
        say(leftcol, 90);
        text(leftcol, 100, "F6 to raise and F7 to lower");
        std::snprintf(opstring, sizeof opstring, "   Linear mode BG = %4.2f", bg);
        say(leftcol, 120);
        text(leftcol, 130, "F8 to raise and F9 to lower");
    }
    text(leftcol, 150, "Press ESC to exit");
}

static void rightcolumn() {
    text(rightcol, 10, "G/g to toggle greys/colours");
    text(rightcol, 20, "L/l to toggle Log/Lin Response");
    text(rightcol, 30, "+ to increase No. of Samples");
    text(rightcol, 40, "- to decrease No. of Samples");
    text(rightcol, 60, "D/d to toggle display range");
    text(rightcol, 70, "W/w to toggle Window Type");
    text(rightcol, 80, "A/a to toggle array factor");
    std::snprintf(opstring, sizeof opstring, "   Array Factor = %i", arrayfac);
    say(rightcol, 90);
    text(rightcol, 100, "U/u to toggle Vert. Scan Dir.");
    if (dispupdown == 0)
        text(rightcol, 110, "   Scanning Bot. to Top");
    else
        text(rightcol, 110, "   Scanning Top to Bot.");
    text(rightcol, 130, "F10 to save picture");
}

// Each bar overlaps the next one's top; the panel's clipping cuts the last one away.
static void legend() {
    // Each colour keeps ten visible rows: colour 0 has rows 30 to 39, colour 14 rows 170 to 179,
    // the panel's last.
    for (int c = 0; c <= 15; c++) {
        setcolor(c);
        setfillstyle(SOLID_FILL, c);
        bar(legendleft, legendtop + legendstrip * c, legendright,
            legendtop + 2 * legendstrip + legendstrip * c);
    }
}

// The band's top and bottom frequencies, in whole percent of the span, 32-bit integers.
static void labels() {
    char digits[16];
    std::int32_t sr = std::int32_t(samplerate());
    std::int32_t ns2 = nsamples / 2;
    std::int32_t upper, lower;
    // A band reaching the last element is labelled with the exact half rate. Otherwise the
    // percentage is truncated first: with botty 1, ns2 1024 and 5000 Hz, 25700 / 1024 gives 25,
    // and the label reads 625.
    if (botty + bandbins - 1 >= ns2)
        upper = sr / 2;
    else
        upper = (((botty + std::int32_t(bandbins)) * 100 / ns2) * sr / 2) / 100;
    // Elements count from 1, so the first is zero frequency. The formula would give it 1 percent
    // when ns2 is 64.
    if (botty == 1)
        lower = 0;
    else
        lower = ((std::int32_t(botty) * 100 / ns2) * sr / 2) / 100;
    setviewport(labelleft, labeltop, labelright, labelbottom, 1);
    clearviewport();
    setcolor(15);
    std::snprintf(digits, sizeof digits, "%ld", long(upper));
    // The scan direction decides which end of the band is at the top, so the two labels swap rows
    // with it.
    outtextxy(labelx, dispupdown == 0 ? 0 : labellow, digits);
    std::snprintf(digits, sizeof digits, "%ld", long(lower));
    outtextxy(labelx, dispupdown == 0 ? labellow : 0, digits);
}

void printsettings() {
    setviewport(panelleft, paneltop, panelright, panelbottom, 1);
    clearviewport();
    setcolor(15);
    leftcolumn();
    rightcolumn();
    legend();
    labels();
    setviewport(bandleft, bandtop, bandright, bandbottom, 1);
}
