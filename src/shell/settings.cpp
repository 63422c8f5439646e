// The settings record and DEFAULT.TXT: thirteen values, one a line, read back after every
// save so that memory holds exactly what the file gives back.
#include "shell/settings.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "platform/conio.h"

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
static const char settingsnew[] = "DEFAULT.NEW"; // written first, then renamed into place

// Limits of what the receive screens can use.
constexpr int minsamples = 32, maxsamples_setting = 2048;
constexpr int maxdecim = 32;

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

void getdefaults() {
    FILE *f = std::fopen(settingsfile, "rt");
    if (f == nullptr) {
        fileerror();
        return;
    }
    std::fscanf(f, "%hi", &decim);
    std::fscanf(f, "%hi", &windowtype);
    std::fscanf(f, "%hi", &lg);
    std::fscanf(f, "%hi", &grey);
    std::fscanf(f, "%hi", &nsamples);
    std::fscanf(f, "%f\n", &logslope);
    std::fscanf(f, "%f\n", &logbg);
    std::fscanf(f, "%f\n", &slope);
    std::fscanf(f, "%f\n", &bg);
    std::fscanf(f, "%hi\n", &botty);
    // At most 9 characters fit the field; the rest of a longer word is passed over.
    if (std::fscanf(f, "%9s", callsign) == 1) std::fscanf(f, "%*[^ \t\r\n\v\f]");
    std::fscanf(f, "\n");
    std::fscanf(f, "%hi\n", &arrayfac);
    std::fscanf(f, "%hi\n", &dispupdown);
    std::fclose(f);
    correctsettings();
}

// The new text goes to a file beside DEFAULT.TXT and replaces it only when complete, so a
// failed save leaves the old file as it was.
void savefoursettings() {
    FILE *f = std::fopen(settingsnew, "wt");
    if (f == nullptr) {
        fileerror();
        return;
    }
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
    bool written = !std::ferror(f);
    written = std::fclose(f) == 0 && written;
    if (!written || std::rename(settingsnew, settingsfile) != 0) {
        std::remove(settingsnew);
        fileerror();
        return;
    }
    getdefaults();
}

void loadorcreate() {
    struct stat st;
    if (stat(settingsfile, &st) != 0)
        savefoursettings();
    else
        getdefaults();
}
