// The MT-Hell transmit screen: typed text waits on a one-line window and is sent one
// character at a time while the operator goes on typing; blank columns keep the card fed
// while nothing waits. F3 opens the tune-up mode, which sends a steady test signal and
// steps the card's master output level.
#include <cstring>

#include "platform/bios.h"
#include "platform/conio.h"
#include "sound/sb16.h"
#include "transmit/mthell.h"

constexpr int txrate = 11025;  // playback rate of every transmission
constexpr int maxpending = 78; // characters the typing line holds
constexpr int key_esc = 0x011B;
constexpr int key_f3 = 0x3D00;
constexpr int key_left = 0x4B00;
constexpr int key_right = 0x4D00;
constexpr int char_esc = 27;
constexpr int char_bs = 8;
constexpr unsigned char mastervol_l = 0x30; // mixer: master volume, level in bits 7..3
constexpr unsigned char mastervol_r = 0x31;
constexpr int topgain = 62; // dB span of the master level

// The master gain as an even number 0..62, twice the register's 5-bit level.
static int readgain() {
    return (mixerread(mastervol_l) >> 2) & 0x3E;
}

static void setgain(int mg) {
    unsigned char v = (unsigned char)((mg << 2) & 0xF8);
    mixerwrite(mastervol_l, v);
    mixerwrite(mastervol_r, v);
}

static void header() {
    gotoxy(20, 1);
    cprintf("M T H E L L    T R A N S M I S S I O N");
    cprintf("\n<ESC> to return to Main Menu");
    cprintf("\n<backspace> to correct errors (but be quick!)");
    cprintf("\nF3 to go into Tune up mode");
}

static void fullscreen() {
    window(1, 1, 80, 25);
    textbackground(0);
    clrscr();
    textcolor(7);
}

// The typing line: one row of 78 cells, white on cyan.
void morsewind() {
    window(2, 20, 79, 20);
    textbackground(3);
    clrscr();
    textcolor(15);
}

static void showpending(const char *pword) {
    clrscr();
    cprintf("%s", pword);
}

// Sends the full-tone test signal at Fast while Left and Right step the master level,
// wrapping at both ends, until Esc. Returns the key code that ended it.
static int tuneup(int &mg) {
    int c = 0;
    int done = 0;
    fullscreen();
    gotoxy(20, 1);
    cprintf("Tune Up Routine");
    cprintf("\n\nKey Left/Right Arrows to ");
    cprintf("Lower/Raise O/P level");
    cprintf("\nEsc to finish");
    while (!done) {
        mthellsend('~', 1);
        gotoxy(1, 10);
        cprintf("Master Gain = -%idB    ", topgain - mg);
        if (bioskey(KEYBRD_READY)) {
            c = bioskey(KEYBRD_READ);
            if (c == key_esc) {
                done = 1;
            } else if (c == key_left) {
                mg = (mg - 2) & 0x3E;
                setgain(mg);
            } else if (c == key_right) {
                mg = (mg + 2) & 0x3E;
                setgain(mg);
            }
        }
    }
    clrscr();
    header();
    gotoxy(1, 10);
    mg = readgain();
    cprintf("Master Gain = -%idB", topgain - mg);
    morsewind();
    return c;
}

void mthell(int speed) {
    char pword[maxpending + 2];
    int c, n;
    int finish = 0;
    int mg;

    basesamplerate = txrate;
    initdsp_tx();
    std::memset(pword, 0, sizeof pword);
    clrscr();
    header();
    gotoxy(1, 10);
    mg = readgain();
    cprintf("Master Gain = -%idB     ", topgain - mg);
    morsewind();

    while (!finish) {
        // Keys are looked at between characters; the rest wait in the keyboard buffer.
        while (bioskey(KEYBRD_READY)) {
            c = bioskey(KEYBRD_READ);
            if ((c & 0xFF) == char_esc) finish = 1;
            if (c == key_f3) c = tuneup(mg);
            n = (int)std::strlen(pword);
            if ((c & 0xFF) == char_bs) {
                if (n > 0) {
                    pword[n - 1] = 0;
                    showpending(pword);
                }
                break;
            } else if (n < maxpending && (c & 0xFF) >= 32 && (c & 0xFF) <= 126) {
                pword[n] = (char)(c & 0xFF);
                pword[n + 1] = 0;
                showpending(pword);
            }
        }
        if (pword[0] == 0) mthellsend('c', speed);
        if (pword[0] != 0 && !finish) {
            c = (unsigned char)pword[0];
            if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
            mthellsend(c, speed);
            std::memmove(pword, pword + 1, std::strlen(pword));
            showpending(pword);
        }
    }
    fullscreen();
    cprintf("Screen returned to normal");
    settxdn();
}
