// Saved pictures FS0.PIX to FS9.PIX: raw dumps of the 640x480 screen, 4 bits a pixel, the
// left pixel of each pair in the high nibble, rows from the top, no header.
#include <cstdio>
#include <sys/stat.h>

#include "platform/conio.h"
#include "platform/graphics.h"
#include "shell/screens.h"

constexpr int pixwidth = 640;
constexpr int pixheight = 480;
constexpr int maxpix = 10; // FS0.PIX .. FS9.PIX
constexpr int missing = 0xFF; // a byte past the end of a short file: both pixels white

static void pixname(char *name, int n) { std::sprintf(name, "FS%d.PIX", n); }

static int exists(const char *name) {
    struct stat st;
    return stat(name, &st) == 0;
}

// One key. An extended key comes as 0 and then its scan code: both are read, so that one
// key press is one key.
static void waitkey() {
    if (getch() == 0) getch();
}

static void fileerror(const char *text, const char *name) {
    cprintf(text, name);
    cprintf("Press any key to continue  :");
    waitkey();
}

// The screen into the lowest free picture number; when all ten are used FS9.PIX is
// replaced. A picture that cannot be written completely is removed again, so no
// truncated picture stays among the good ones.
void savepix() {
    char name[16];
    int n = 0;
    pixname(name, n);
    while (n < maxpix - 1 && exists(name)) pixname(name, ++n);

    FILE *f = std::fopen(name, "wb");
    if (f == nullptr) {
        fileerror("Cannot open file %s\n", name);
    } else {
        int ok = 1;
        for (int y = 0; y < pixheight && ok; y++)
            for (int x = 0; x < pixwidth && ok; x += 2)
                ok = std::fputc(getpixel(x, y) * 16 + getpixel(x + 1, y), f) != EOF;
        if (std::fclose(f) != 0) ok = 0;
        if (!ok) {
            std::remove(name);
            fileerror("Cannot write file %s\n", name);
        } else {
            picturesaved(name);
        }
    }
    beep();
}

// Every picture in number order, each on a fresh graphics screen until a key is pressed.
void showpix() {
    char name[16];
    for (int n = 0; n < maxpix; n++) {
        pixname(name, n);
        if (!exists(name)) continue;
        FILE *f = std::fopen(name, "rb");
        if (f == nullptr) {
            clrscr();
            fileerror("Cannot open file %s\n", name);
            return;
        }
        setupgraph();
        for (int y = 0; y < pixheight; y++)
            for (int x = 0; x < pixwidth; x += 2) {
                int c = std::fgetc(f);
                if (c == EOF) c = missing;
                putpixel(x, y, c >> 4);
                putpixel(x + 1, y, c & 15);
            }
        std::fclose(f);
        waitkey();
        closegraph();
    }
}
