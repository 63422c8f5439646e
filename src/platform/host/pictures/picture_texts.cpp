/*
 * Builds the text chunks that go into a picture. station_texts() gets the settings from
 * saved_settings_comment(), which reads the file and has settings_comment() turn its words into
 * named lines. The call sign comes back separately through an output argument, so it can be there
 * when the settings are empty. The source text is shared state: set_picture_source() has to run
 * before the pictures that should carry it.
 */
#include "platform/host/pictures/picture_texts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/host/base/run_time.h"
#include "platform/host/rig/dial.h"
#include "platform/machine/machine.h"
#include "platform/machine/sb16.h"

namespace host {

namespace {

std::string source_text;

// A "%i" item: decimal, octal with a leading 0, hexadecimal with 0x.
bool integer_item(const std::string &item, long &value) {
    // strtol stops at the first character it cannot use, so *end == 0 asks for the whole word to
    // be a number: "12a" is refused. errno is cleared first because strtol sets it on overflow but
    // does not reset it on success.
    char *end = nullptr;
    errno = 0;
    value = std::strtol(item.c_str(), &end, 0);
    return !item.empty() && *end == 0 && errno == 0;
}

bool float_item(const std::string &item, double &value) {
    char *end = nullptr;
    errno = 0;
    value = std::strtod(item.c_str(), &end);
    return !item.empty() && *end == 0 && errno == 0;
}

std::string format(const char *f, double value) {
    // A huge value, such as 1e300, is cut to 63 characters rather than overrunning the buffer.
    char text[64];
    std::snprintf(text, sizeof text, f, value);
    return text;
}

// The band the waterfall shows, as its frequency labels give it (integer arithmetic).
std::string range_text(long botty, long nsamples, long decim, int capture_rate) {
    long ns2 = nsamples / 2;
    std::string bins =
        "bins " + std::to_string(botty) + " to " + std::to_string(std::min(botty + 255, ns2));
    // Without a known rate only the bins can be named; the other two tests keep the divisions
    // below from dividing by zero.
    if (capture_rate <= 0 || decim <= 0 || ns2 <= 0) return bins;
    long sr = capture_rate / decim;
    // The bin's share of the band is cut to a whole percent before it is scaled. With rate 8000,
    // decim 1, nsamples 2048 and botty 100, the top is 356 * 100 / 1024 = 34%, or 1360 Hz, and the
    // bottom 9%, or 360 Hz. Reordering the divisions would change these results. A range reaching
    // the last bin ends at exactly sr / 2.
    long upper = botty + 255 >= ns2 ? sr / 2 : (((botty + 256) * 100 / ns2) * sr / 2) / 100;
    long lower = botty == 1 ? 0 : ((botty * 100 / ns2) * sr / 2) / 100;
    return std::to_string(lower) + "-" + std::to_string(upper) + " Hz (" + bins + ")";
}

} // namespace

void set_picture_source(const std::string &source) {
    source_text = source;
}

std::string settings_comment(const std::string &settings_text, int capture_rate,
                             std::string &call_sign) {
    std::istringstream in(settings_text);
    std::vector<std::string> items;
    for (std::string item; items.size() < 13 && in >> item;)
        items.push_back(item);
    call_sign.clear();
    // A file with fewer words than fields is read by the terminal as scanf reads it, so
    // its eleventh word need not be the call sign: only a whole file names the station.
    if (items.size() < 13) return "";
    // Set before the numbers are checked: a file with a malformed number still gives its call
    // sign, though the returned text is empty.
    call_sign = items[10].substr(0, 9);
    for (char &c : call_sign)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    long decim, window, lg, nsamples, botty, arrayfac, scan;
    double logslope, logbg, slope, bg;
    // items[3] counts towards the 13 words but is neither checked nor shown.
    if (!integer_item(items[0], decim) || !integer_item(items[1], window) ||
        !integer_item(items[2], lg) || !integer_item(items[4], nsamples) ||
        !float_item(items[5], logslope) || !float_item(items[6], logbg) ||
        !float_item(items[7], slope) || !float_item(items[8], bg) ||
        !integer_item(items[9], botty) || !integer_item(items[11], arrayfac) ||
        !integer_item(items[12], scan))
        return "";
    static const char *const windows[] = {"none", "Hanning", "Blackman-Harris"};
    static const char *const overlaps[] = {"none (every sample fresh)", "50% (half fresh)",
                                           "75% (a quarter fresh)", "87.5% (an eighth fresh)"};
    // lg chooses the pair shown below, logslope and logbg at 1, else slope and bg; all four must
    // parse either way.
    bool log = lg == 1;
    std::string text;
    text += "FFT length: " + std::to_string(nsamples) + "\n";
    text += "window: " +
            (window >= 1 && window <= 3 ? std::string(windows[window - 1])
                                        : "type " + std::to_string(window)) +
            "\n";
    text += "overlap: " +
            (arrayfac >= 1 && arrayfac <= 4 ? std::string(overlaps[arrayfac - 1])
                                            : "array factor " + std::to_string(arrayfac)) +
            "\n";
    text += std::string("law: ") + (log ? "logarithmic" : "linear") + "\n";
    text += "slope: " + (log ? format("%4.2f", logslope) : format("%8.6f", slope)) + "\n";
    text += "background: " + format("%4.2f", log ? logbg : bg) + "\n";
    text += "range: " + range_text(botty, nsamples, decim, capture_rate) + "\n";
    // No line end here: station_texts() adds one only when the dial's text follows.
    text += std::string("scan: ") + (scan == 0 ? "bottom to top" : "top to bottom");
    return text;
}

std::string saved_settings_comment(std::string &call_sign) {
    call_sign.clear();
    std::ifstream in{"DEFAULT.TXT", std::ios::binary};
    if (!in) return "";
    std::ostringstream all;
    all << in.rdbuf();
    machine::Machine &pc = machine::pc();
    std::string settings =
        settings_comment(all.str(), pc.card ? pc.card->capture_rate() : 0, call_sign);
    // The call sign is already in upper case, so "x" in the file is dropped too.
    if (call_sign == "X") call_sign.clear();
    return settings;
}

std::vector<PngText> station_texts(const std::string &title, std::int64_t utc_seconds) {
    std::vector<PngText> texts{{"Title", title}};
    std::string call_sign;
    // Comes before the Author chunk because it fills call_sign.
    std::string settings = saved_settings_comment(call_sign);
    if (!call_sign.empty()) texts.push_back({"Author", call_sign});
    texts.push_back({"Creation Time", iso_utc(utc_seconds)});
    texts.push_back({"Software", std::string("mthell ") + MTHELL_VERSION});
    texts.push_back({"Source", source_text});
    // The dial the picture was made on, after the settings.
    if (rig::dial_given())
        settings += (settings.empty() ? "" : "\n") + rig::comment_text(rig::dial_now());
    if (!settings.empty()) texts.push_back({"Comment", settings});
    return texts;
}

} // namespace host
