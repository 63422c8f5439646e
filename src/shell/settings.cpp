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
// Significant digits of a float kept for its conversion; past them a digit only tells
// whether anything was left off, which is all the rounding needs.
constexpr std::size_t maxdigits = 800;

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
// item, each taking the very characters the C library's scanf takes (those it takes and
// then fails on too: a lone sign, "0x" before no digit of a float, the "na" of "nax"). A
// read that finds no value keeps its field and leaves the text where it stopped: the
// following numbers fail on it too, the call sign takes it, and the fields after read on
// from there, as they always did. Where the file has a word for every field, each field
// reads its own word instead, and what of the word is no value is passed over, so that one
// damaged line leaves the others in their places.

// White space as the C locale has it.
static bool blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int lower(int c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// The value of digit c in base 8, 10 or 16; -1 when it is none.
static int digitvalue(int c, int base) {
    int d = 99;
    if (c >= '0' && c <= '9') d = c - '0';
    if (lower(c) >= 'a' && lower(c) <= 'f') d = lower(c) - 'a' + 10;
    return d < base ? d : -1;
}

namespace {

// Where the reads take their characters. Read word by word, a read ends at the white space
// after its word as it would at the end of the file.
struct Source {
    FILE *f;
    bool wordwise;
    bool inword = false;

    int get() {
        int c = std::fgetc(f);
        if (inword && blank(c)) {
            std::ungetc(c, f);
            return EOF;
        }
        return c;
    }
    void unget(int c) {
        if (c != EOF) std::ungetc(c, f);
    }
    void skipblanks() {
        int c;
        do
            c = std::fgetc(f);
        while (blank(c));
        unget(c);
    }
    // Around each read: word by word, the read sees its word alone and what it left of
    // the word goes.
    void begin() {
        if (!wordwise) return;
        skipblanks();
        inword = true;
    }
    void end() {
        if (!wordwise) return;
        inword = false;
        int c;
        do
            c = std::fgetc(f);
        while (c != EOF && !blank(c));
        unget(c);
    }
};

// A float's digits as they come, without its leading zeros: the value is 0.digits times
// the base to the power point.
struct Mantissa {
    std::string digits;
    long long point = 0;
    bool cut = false; // a digit other than 0 past maxdigits

    void add(int c, bool fraction) {
        if (digits.empty() && c == '0') {
            if (fraction) point--;
            return;
        }
        if (digits.size() < maxdigits)
            digits += char(c);
        else if (c != '0')
            cut = true;
        if (!fraction) point++;
    }
};

} // namespace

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

// "%i": a sign, then hexadecimal after 0x, octal after 0, decimal otherwise, however many
// digits. "0x" before no hexadecimal digit is 0 with its x taken; a sign alone is no value
// and is taken. A value beyond 16 bits is held at the nearest end.
static bool scanint(Source &s, std::int16_t &value) {
    s.skipblanks();
    int c = s.get();
    if (c == EOF) return false;
    bool negative = false, digits = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = s.get();
    }
    int base = 10;
    if (c == '0') {
        digits = true;
        c = s.get();
        base = 8;
        if (lower(c) == 'x') {
            base = 16;
            c = s.get();
        }
    }
    long magnitude = 0; // grows no further once past what 16 bits hold
    for (int d; (d = digitvalue(c, base)) >= 0; c = s.get()) {
        digits = true;
        if (magnitude <= -long(INT16_MIN)) magnitude = magnitude * base + d;
    }
    s.unget(c);
    if (!digits) return false;
    long v = negative ? -magnitude : magnitude;
    value = std::int16_t(std::clamp(v, long(INT16_MIN), long(INT16_MAX)));
    return true;
}

// The rest of "nan" or "infinity", in any case; a character that does not fit is taken.
static bool spelled(Source &s, const char *rest) {
    for (; *rest; rest++)
        if (lower(s.get()) != *rest) return false;
    return true;
}

// "%f": a sign, then "nan", "inf" or "infinity", or a decimal number with an exponent
// after e, or a hexadecimal one after 0x with a binary exponent after p; the exponent's
// letter and sign are taken even with no digit after them.
static bool scanfloat(Source &s, float &value) {
    s.skipblanks();
    int c = s.get();
    if (c == EOF) return false;
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = s.get();
        if (c == EOF) return false;
    }
    if (lower(c) == 'n') {
        if (!spelled(s, "an")) return false;
        value = NAN;
        return true;
    }
    if (lower(c) == 'i') {
        if (!spelled(s, "nf")) return false;
        c = s.get();
        if (lower(c) == 'i') {
            if (!spelled(s, "nity")) return false;
        } else {
            s.unget(c);
        }
        value = negative ? -INFINITY : INFINITY;
        return true;
    }
    bool hex = false, digit = false, dot = false, exponent = false, expsign = false;
    if (c == '0') {
        c = s.get();
        if (lower(c) == 'x') {
            hex = true;
            c = s.get();
        } else {
            digit = true;
        }
    }
    Mantissa m;
    long long power = 0; // the exponent's digits, held once past any float's reach
    bool powerneg = false;
    for (; c != EOF; c = s.get()) {
        if (exponent && c >= '0' && c <= '9') {
            if (power < 1000000) power = power * 10 + (c - '0');
            expsign = false;
        } else if (!exponent && digitvalue(c, hex ? 16 : 10) >= 0) {
            m.add(c, dot);
            digit = true;
        } else if (expsign && (c == '-' || c == '+')) {
            powerneg = c == '-';
            expsign = false;
        } else if (digit && !exponent && lower(c) == (hex ? 'p' : 'e')) {
            exponent = dot = expsign = true;
        } else if (!dot && c == '.') {
            dot = true;
        } else {
            s.unget(c);
            break;
        }
    }
    // "0x." alone is 0, "0x" alone no value.
    if (!digit && !(hex && dot)) return false;
    float v = 0.0f;
    if (!m.digits.empty()) {
        long long shift = (hex ? 4 * m.point : m.point) + (powerneg ? -power : power);
        shift = std::clamp(shift, -100000LL, 100000LL);
        std::string text = (hex ? "0x0." : "0.") + m.digits + (m.cut ? "1" : "") +
                           (hex ? "p" : "e") + std::to_string(shift);
        v = std::strtof(text.c_str(), nullptr);
    }
    value = negative ? -v : v;
    return true;
}

// "%s": the word, of which the call sign holds the first nine characters, in upper case;
// a word that begins with a NUL byte leaves no call sign, so it is "X" (none set: the
// prompt asks).
static bool scanword(Source &s) {
    s.skipblanks();
    int c = s.get();
    if (c == EOF) return false;
    char word[sizeof callsign] = {};
    std::size_t n = 0;
    for (; c != EOF && !blank(c); c = s.get())
        if (n < sizeof word - 1) word[n++] = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    s.unget(c);
    if (word[0] == 0) std::strcpy(word, "X");
    std::memcpy(callsign, word, sizeof callsign);
    return true;
}

static void readint(Source &s, std::int16_t &value) {
    s.begin();
    scanint(s, value);
    s.end();
}

// A float that is not finite (nan, inf, or beyond a float's range) gives way to the
// field's built-in value; any finite one is kept as read.
static void readfloat(Source &s, float &value, float builtin) {
    s.begin();
    float v;
    if (scanfloat(s, v)) value = std::isfinite(v) ? v : builtin;
    s.end();
}

static void readcallsign(Source &s) {
    s.begin();
    scanword(s);
    s.end();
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
