// The settings record and DEFAULT.TXT: thirteen values, one a line, read back after every
// save so that memory holds exactly what the file gives back.
#include "shell/settings.h"

#include <algorithm>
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
constexpr int fields = 13;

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

// The file is read as its thirteen formatted reads take it: "%i" for the integers, "%f"
// for the floats and "%s" for the call sign, each skipping the white space before its
// item and taking the characters the C library's scanf takes. A read that finds no value
// keeps its field and leaves the text where it stopped: the following numbers fail on it
// too, the call sign takes it, and the fields after read on from there, as they always
// did. Where the file has a word for every field, each field reads its own word instead,
// and what of the word is no value is passed over, so that one damaged line leaves the
// others in their places. Integers are read wide and held at the ends of 16 bits, however
// many digits they have.

// White space as the C locale has it.
static bool blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether the file holds a word for every field; the file is read again from its start.
static bool awordforeveryfield(FILE *f) {
    int words = 0;
    bool inword = false;
    for (int c; words < fields && (c = std::fgetc(f)) != EOF;) {
        if (!blank(c) && !inword) words++;
        inword = !blank(c);
    }
    std::rewind(f);
    return words >= fields;
}

namespace {

// Where the reads take their items: the file itself, or, word by word, each read its own
// word alone.
struct Source {
    FILE *f;
    bool wordwise;

    // One conversion (with its value's address) of the file's next item; false when it
    // gives no value.
    template <typename T> bool scan(const char *conversion, T *value) {
        if (!wordwise) return std::fscanf(f, conversion, value) == 1;
        char *word = nullptr;
        if (std::fscanf(f, "%ms", &word) != 1) return false;
        bool got = std::sscanf(word, conversion, value) == 1;
        std::free(word);
        return got;
    }
};

} // namespace

static void readint(Source &s, std::int16_t &value) {
    long long v;
    if (s.scan("%lli", &v)) value = std::int16_t(std::clamp<long long>(v, INT16_MIN, INT16_MAX));
}

// A float that is not finite (nan, inf, or beyond a float's range) gives way to the
// field's built-in value; any finite one is kept as read.
static void readfloat(Source &s, float &value, float builtin) {
    float v;
    if (s.scan("%f", &v)) value = std::isfinite(v) ? v : builtin;
}

// "%s": the word, of which the call sign holds the first nine characters, in upper case;
// a word that begins with a NUL byte leaves no call sign, so it is "X" (none set: the
// prompt asks).
static void readcallsign(Source &s) {
    char *word = nullptr;
    if (std::fscanf(s.f, "%ms", &word) != 1) return;
    char sign[sizeof callsign] = {};
    std::strncpy(sign, word, sizeof sign - 1);
    std::free(word);
    for (char &c : sign)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (sign[0] == 0) std::strcpy(sign, "X");
    std::memcpy(callsign, sign, sizeof callsign);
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

// Thirteen items in file order, each read on its own; fields the file holds no more
// items for keep their values.
void getdefaults() {
    FILE *f = opensettings();
    if (f == nullptr) {
        fileerror();
        return;
    }
    Source s{f, awordforeveryfield(f)};
    readint(s, decim);
    readint(s, windowtype);
    readint(s, lg);
    readint(s, grey);
    readint(s, nsamples);
    readfloat(s, logslope, 2.8f);
    readfloat(s, logbg, 6.0f);
    readfloat(s, slope, 0.0001f);
    readfloat(s, bg, 0.0f);
    readint(s, botty);
    readcallsign(s);
    readint(s, arrayfac);
    readint(s, dispupdown);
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
