// The settings record and DEFAULT.TXT: thirteen values, one a line, read back after every
// save so that memory holds exactly what the file gives back.
#include "shell/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/conio.h"
#include "platform/files.h"

std::int16_t decim = 1;
std::int16_t windowtype = 1;
std::int16_t lg = 0;
std::int16_t grey = 0;
std::int16_t nsamples = 512;
float logslope = 2.8f;
float logbg = 6.0f;
float slope = 0.0001f;
float bg = 0.0f;
std::int16_t botty = 1;
char callsign[10] = "X";
std::int16_t arrayfac = 1;
std::int16_t dispupdown = 0;

static const char settingsfile[] = "DEFAULT.TXT";

// Limits of what the receive screens can use.
constexpr int minsamples = 32, maxsamples_setting = 2048;
constexpr int maxdecim = 32;
// A float beyond this was not made by the keys' steps, which could never bring it back.
constexpr float maxfloatsetting = 1e6f;
// A word longer than this is no value of any field; its rest is passed over.
constexpr std::size_t maxword = 64;

// The message waits for one key. An extended key comes as 0 and then its scan code: both
// are read, so that no half of it is left for the next prompt.
static void fileerror() {
    cprintf("Cannot open file DEFAULT.TXT\n");
    cprintf("Press any key to return   :");
    if (getch() == 0) getch();
}

// The nearest power of two from 32 to 2048 (the lower one when two are equally near).
static std::int16_t nearestlength(int n) {
    int best = minsamples;
    for (int p = minsamples; p <= maxsamples_setting; p *= 2)
        if ((n > p ? n - p : p - n) < (n > best ? n - best : best - n)) best = p;
    return std::int16_t(best);
}

// A hand-edited file may hold values the screens cannot work with; each is brought to the
// nearest one they can.
static void correctsettings() {
    if (nsamples < minsamples || nsamples > maxsamples_setting || (nsamples & (nsamples - 1)))
        nsamples = nearestlength(nsamples);
    if (decim < 1) decim = 1;
    if (decim > maxdecim) decim = maxdecim;
    if (windowtype < 1 || windowtype > 3) windowtype = 1;
    if (arrayfac < 1 || arrayfac > 4) arrayfac = 1;
    if (botty < 1) botty = 1;
}

// The next word of the file, the items being separated by any white space; false at the
// end of the file.
static bool nextword(FILE *f, std::string &word) {
    word.clear();
    int c;
    do
        c = std::fgetc(f);
    while (c != EOF && std::strchr(" \t\r\n\v\f", c) != nullptr && c != 0);
    for (; c != EOF && (c == 0 || std::strchr(" \t\r\n\v\f", c) == nullptr); c = std::fgetc(f))
        if (word.size() < maxword) word += char(c);
    return !word.empty();
}

// An integer as "%i" reads one: decimal, octal after a leading 0, hexadecimal after 0x,
// from the start of the word. A word that does not begin like one leaves the value as it
// was; a value beyond 16 bits is held at the nearest end.
static void readint(FILE *f, std::int16_t &value) {
    std::string word;
    if (!nextword(f, word)) return;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(word.c_str(), &end, 0);
    if (end == word.c_str()) return;
    if (v > INT16_MAX) v = INT16_MAX;
    if (v < INT16_MIN) v = INT16_MIN;
    value = std::int16_t(v);
}

// A float as "%f" reads one. One that is not finite, or too large for the keys ever to
// bring back, gives way to the field's built-in value.
static void readfloat(FILE *f, float &value, float builtin) {
    std::string word;
    if (!nextword(f, word)) return;
    char *end = nullptr;
    float v = std::strtof(word.c_str(), &end);
    if (end == word.c_str()) return;
    value = std::isfinite(v) && std::fabs(v) <= maxfloatsetting ? v : builtin;
}

// The call sign as the prompt would have taken it: upper case, up to the first character
// that is not a digit, a letter or '/', at most 9 characters; "X" (none set, so the prompt
// asks) when nothing is left.
static void readcallsign(FILE *f) {
    std::string word;
    if (!nextword(f, word)) return;
    std::size_t n = 0;
    for (char c : word) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '/')) break;
        if (n < sizeof callsign - 1) callsign[n++] = c;
    }
    callsign[n] = 0;
    if (n == 0) std::strcpy(callsign, "X");
}

// Only a regular file holds settings: a FIFO or a device would block the reader or feed it
// without end, and a directory holds no text.
static FILE *opensettings() {
    int fd = open(settingsfile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) close(fd);
    return f;
}

// Thirteen items in file order, each read on its own: an item that is not a value of its
// type keeps the field as it was and is passed over, so the later fields stay in their
// places. Fields past the end of the file keep their values.
void getdefaults() {
    FILE *f = opensettings();
    if (f == nullptr) {
        fileerror();
        return;
    }
    readint(f, decim);
    readint(f, windowtype);
    readint(f, lg);
    readint(f, grey);
    readint(f, nsamples);
    readfloat(f, logslope, 2.8f);
    readfloat(f, logbg, 6.0f);
    readfloat(f, slope, 0.0001f);
    readfloat(f, bg, 0.0f);
    readint(f, botty);
    readcallsign(f);
    readint(f, arrayfac);
    readint(f, dispupdown);
    std::fclose(f);
    correctsettings();
}

static bool writesettings(FILE *f) {
    std::fprintf(f, "%i\n", decim);
    std::fprintf(f, "%i\n", windowtype);
    std::fprintf(f, "%i\n", lg);
    std::fprintf(f, "%i\n", grey);
    std::fprintf(f, "%i\n", nsamples);
    std::fprintf(f, "%f\n", logslope);
    std::fprintf(f, "%f\n", logbg);
    std::fprintf(f, "%f\n", slope);
    std::fprintf(f, "%f\n", bg);
    std::fprintf(f, "%i\n", botty);
    std::fprintf(f, "%s\n", callsign);
    std::fprintf(f, "%i\n", arrayfac);
    std::fprintf(f, "%i\n", dispupdown);
    return !std::ferror(f);
}

// A failed save is told to the host as well as shown, so that it is never lost unsaid.
static void savefailed(int error) {
    settingsnotsaved(settingsfile, error);
    fileerror();
}

// The new text replaces DEFAULT.TXT whole (a temporary of this save's own, renamed into
// place), with the old file's permissions, so a failed save or a kill leaves the old file
// as it was. A file the user may not write, or one that is not a regular file, is not
// replaced: the save fails as opening it would. A DEFAULT.TXT that is a link keeps
// pointing where it did, and the file it points to is the one replaced.
void savefoursettings() {
    struct stat old;
    if (stat(settingsfile, &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            savefailed(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
            return;
        }
        if (access(settingsfile, W_OK) != 0) {
            savefailed(errno);
            return;
        }
    }
    Replacement r;
    if (!beginreplace(r, settingsfile, FileLinks::followed)) {
        savefailed(r.error);
        return;
    }
    writesettings(r.file);
    if (!endreplace(r)) {
        savefailed(r.error);
        return;
    }
    getdefaults();
}

// The existence test alone decides: a DEFAULT.TXT of any kind is read (and a read of one
// that is not a regular file says it cannot be opened).
void loadorcreate() {
    struct stat st;
    if (stat(settingsfile, &st) != 0)
        savefoursettings();
    else
        getdefaults();
}
