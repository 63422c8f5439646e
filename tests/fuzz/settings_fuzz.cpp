// DEFAULT.TXT as a user, an editor or a damaged disk may leave it. Whatever the reader makes
// of it, every field holds a value the screens can use; a save followed by a read gives
// back exactly the values saved, and saving them again writes the same text.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "platform/machine/machine.h"
#include "shell/settings.h"

namespace {

struct Record {
    std::int16_t decim, windowtype, lg, grey, nsamples;
    float logslope, logbg, slope, bg;
    std::int16_t botty;
    char callsign[10];
    std::int16_t arrayfac, dispupdown;
};

Record memory() {
    Record r{decim, windowtype, lg,    grey, nsamples, logslope,  logbg,
             slope, bg,         botty, {},   arrayfac, dispupdown};
    std::memcpy(r.callsign, callsign, sizeof r.callsign);
    return r;
}

void set_memory(const Record &r) {
    decim = r.decim, windowtype = r.windowtype, lg = r.lg, grey = r.grey;
    nsamples = r.nsamples, logslope = r.logslope, logbg = r.logbg, slope = r.slope;
    bg = r.bg, botty = r.botty, arrayfac = r.arrayfac, dispupdown = r.dispupdown;
    std::memcpy(callsign, r.callsign, sizeof callsign);
}

// Field by field, floats by their bits (so 0 and -0 differ), the call sign up to its end.
bool same(const Record &a, const Record &b) {
    auto bits = [](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    };
    return a.decim == b.decim && a.windowtype == b.windowtype && a.lg == b.lg && a.grey == b.grey &&
           a.nsamples == b.nsamples && bits(a.logslope) == bits(b.logslope) &&
           bits(a.logbg) == bits(b.logbg) && bits(a.slope) == bits(b.slope) &&
           bits(a.bg) == bits(b.bg) && a.botty == b.botty &&
           std::strcmp(a.callsign, b.callsign) == 0 && a.arrayfac == b.arrayfac &&
           a.dispupdown == b.dispupdown;
}

bool usable_float(float f) {
    return std::isfinite(f);
}

// A word of the file: 1 to 9 characters, none of them white space or a lower-case letter.
bool usable_callsign(const char *c) {
    std::size_t n = strnlen(c, 10);
    if (n == 0 || n > 9) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::strchr(" \t\n\v\f\r", c[i]) != nullptr || (c[i] >= 'a' && c[i] <= 'z'))
            return false;
    return true;
}

void require_usable(const Record &r) {
    using fuzz::require;
    require(r.decim >= 1 && r.decim <= 32, "decim is 1 to 32");
    require(r.windowtype >= 1 && r.windowtype <= 3, "windowtype is 1 to 3");
    require(r.nsamples >= 32 && r.nsamples <= 2048 && (r.nsamples & (r.nsamples - 1)) == 0,
            "nsamples is a power of two from 32 to 2048");
    require(r.arrayfac >= 1 && r.arrayfac <= 4, "arrayfac is 1 to 4");
    require(r.botty >= 1, "botty is at least 1");
    require(usable_float(r.logslope) && usable_float(r.logbg) && usable_float(r.slope) &&
                usable_float(r.bg),
            "the floats are finite");
    require(usable_callsign(r.callsign),
            "the call sign is 1 to 9 characters of a word, in upper case, zero-terminated");
}

// What memory holds before the read; the fields the file does not give keep these.
const Record starts[] = {
    {1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0},
    {32, 3, 1, -1, 2048, -1e6f, 1e6f, 1e-7f, -0.0f, 32767, "G4ABC/P", 4, -1},
    {2, 2, -32768, 32767, 32, 0.5f, -7.25f, 123456.7f, 3.0f, 17, "123456789", 2, 1},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool ready = [] {
        fuzz::private_dir();
        auto &m = fuzz::fresh_machine();
        static fuzz::NoKeys no_keys("DEFAULT.TXT could not be opened or written");
        m.feeder = &no_keys;
        return true;
    }();
    (void)ready;
    fuzz::write_file("DEFAULT.TXT", data, size);
    set_memory(starts[size % (sizeof starts / sizeof starts[0])]);

    getdefaults();
    require_usable(memory());

    savefoursettings(); // writes the values and reads them back
    Record saved = memory();
    require_usable(saved);
    std::string text = fuzz::read_file("DEFAULT.TXT");

    getdefaults();
    fuzz::require(same(memory(), saved), "a read after the save gives back the values saved");
    savefoursettings();
    fuzz::require(same(memory(), saved), "a second save keeps the values");
    fuzz::require(fuzz::read_file("DEFAULT.TXT") == text, "a second save writes the same text");
    return 0;
}
