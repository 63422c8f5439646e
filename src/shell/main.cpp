// The program's spine: start-up, the call-sign prompt, the main menu and the exit.
#include <cstdlib>
#include <cstring>

#include "platform/conio.h"
#include "platform/graphics.h"
#include "platform/host/run/boot.h"
#include "receive/spectrum.h"
#include "shell/screens.h"
#include "shell/settings.h"
#include "sound/sb16.h"
#include "transmit/mthell.h"

constexpr unsigned char startvolume = 0xD0; // level 26 of 31: 10 dB below full scale
constexpr std::size_t maxcall = 9;          // characters of a call sign

static bool callsignchar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '/';
}

// Asks until the entry is digits, letters and '/' only, at most nine of them.
static void askcallsign() {
    char word[128];
    for (;;) {
        clrscr();
        gotoxy(10, 20);
        cprintf("Input Call Sign (figs, Lets or '/')     :");
        if (cscanf("%127s", word) != 1) continue;
        bool ok = std::strlen(word) <= maxcall;
        for (unsigned char *p = (unsigned char *)word; ok && *p; ++p) {
            if (*p >= 'a' && *p <= 'z') *p = *p - 'a' + 'A';
            ok = callsignchar(*p);
        }
        if (ok) break;
    }
    std::strcpy(callsign, word);
}

static int menuchoice() {
    clrscr();
    gotoxy(20, 1);
    cprintf("M U L T I T O N E   H E L L S C H R E I B E R ");
    cprintf("\n\nDo You Want :");
    cprintf("\n1. Scope Display.");
    cprintf("\n2. Spectrum Display after FFT - Waterfall");
    cprintf("\n3. Show saved screens");
    cprintf("\n4. Send CW Ident");
    cprintf("\n5. Send MTHell (Fast)");
    cprintf("\n6. Send MTHell (Slow)");
    cprintf("\n7. Exit Program. \n\n");
    cprintf("Enter n <ret> :");
    int choice = 0;
    if (cscanf("%i", &choice) != 1) {
        // Not a number: the rest of the line is thrown away, so the next pass waits afresh.
        cscanf("%*[^\n]");
        cscanf("%*c");
        choice = 0;
    }
    return choice;
}

int main(int argc, char **argv) {
    pcboot(argc, argv);

    // newpalette holds its sixteen colours from the start (static data).
    reset_fft();
    basesamplerate = 5000;
    initdsp_rx();
    setrxdn();
    mixerwrite(0x32, startvolume);
    mixerwrite(0x33, startvolume);
    mixerwrite(0x30, startvolume);
    mixerwrite(0x31, startvolume);
    initrcos();
    allocdma();
    std::memset(data, 0, dmabufsize);
    reset_fft();
    if (std::strcmp(callsign, "X") == 0) {
        askcallsign();
        savefoursettings();
    }

    for (;;) {
        switch (menuchoice()) {
        case 1: grapho(); break;
        case 2: fourier(); break;
        case 3: showpix(); break;
        case 4: cwid(); break;
        case 5: mthell(1); break;
        case 6: mthell(2); break;
        case 7:
            setallpalette(&oldpalette);
            setrxdn();
            sbrelease();
            exit(0);
        default: beep(); break;
        }
    }
}
