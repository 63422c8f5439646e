// Saved pictures FS0.PIX to FS9.PIX: raw dumps of the 640x480 screen, 4 bits a pixel, the
// left pixel of each pair in the high nibble, rows from the top, no header.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/conio.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "shell/screens.h"

constexpr int pixwidth = 640;
constexpr int pixheight = 480;
constexpr int maxpix = 10;    // FS0.PIX .. FS9.PIX
constexpr int missing = 0xFF; // a byte past the end of a short file: both pixels white

static void pixname(char *name, int n) {
    std::sprintf(name, "FS%d.PIX", n);
}

static int exists(const char *name) {
    struct stat st;
    return stat(name, &st) == 0;
}

// One key. An extended key comes as 0 and then its scan code: both are read, so that one
// key press is one key.
static void waitkey() {
    if (getch() == 0) getch();
}

// A picture is a regular file: a FIFO or a device named like one would block the replay,
// or feed it without end, and is treated as a file that cannot be opened.
static FILE *openpicture(const char *name) {
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    if (f == nullptr) close(fd);
    return f;
}

static void fileerror(const char *text, const char *name) {
    cprintf(text, name);
    cprintf("Press any key to continue  :");
    waitkey();
}

// The screen into the lowest free picture number; when all ten are used FS9.PIX is
// replaced. The picture replaces its file whole: until it is complete the old one stays,
// and a link standing at its name is replaced, never written through. A picture that
// cannot be written completely leaves no part of itself among the good ones.
void savepix() {
    char name[16];
    int n = 0;
    pixname(name, n);
    while (n < maxpix - 1 && exists(name))
        pixname(name, ++n);

    Replacement r;
    if (!beginreplace(r, name, FileLinks::replaced)) {
        fileerror("Cannot open file %s\n", name);
    } else {
        int ok = 1;
        errno = 0;
        for (int y = 0; y < pixheight && ok; y++)
            for (int x = 0; x < pixwidth && ok; x += 2)
                ok = std::fputc(getpixel(x, y) * 16 + getpixel(x + 1, y), r.file) != EOF;
        if (!endreplace(r)) {
            picturenotsaved(name, r.error);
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
        FILE *f = openpicture(name);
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
