/*
 * Keeps the process's one current dial and derives texts and signal frequencies from a dial. The
 * mutex guards only the copy in and the copy out; the formatting functions work on the Dial they
 * are passed, so a caller that takes one copy gets results that agree.
 */
#include "platform/host/rig/dial.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/host/base/trace.h"

namespace host::rig {

namespace {
std::mutex dial_mutex;
Dial current;
std::atomic<bool> given{false};
} // namespace

Sideband sideband_of(const std::string &mode) {
    for (const char *m : {"USB", "PKTUSB", "ECSSUSB", "SAH", "USBD1", "USBD2", "USBD3"})
        if (mode == m) return Sideband::upper;
    for (const char *m : {"LSB", "PKTLSB", "ECSSLSB", "SAL", "LSBD1", "LSBD2", "LSBD3"})
        if (mode == m) return Sideband::lower;
    return Sideband::none;
}

void set_dial_given() {
    given = true;
}

bool dial_given() {
    return given;
}

Dial dial_now() {
    std::lock_guard lock(dial_mutex);
    return current;
}

void set_dial(const Dial &dial) {
    Dial d = dial;
    // Drops any leftover frequency or mode, so two unknown dials compare equal and the second is
    // not traced.
    if (!d.known) d = Dial{};
    {
        std::lock_guard lock(dial_mutex);
        // An unchanged dial ends here, so regular polling does not fill the trace.
        if (d == current) return;
        current = d;
    }
    if (!d.known)
        trace("dial", "unknown");
    else
        trace("dial", "%lld%s%s", (long long)d.hz, d.mode.empty() ? "" : " ", d.mode.c_str());
}

std::string title_text(const Dial &dial) {
    if (!dial.known) return "dial unknown";
    char text[48];
    // Four decimals are steps of 100 Hz, so finer tuning is rounded here; comment_text keeps every
    // hertz.
    std::snprintf(text, sizeof text, "%.4f MHz", double(dial.hz) / 1e6);
    return dial.mode.empty() ? text : text + (" " + dial.mode);
}

std::string comment_text(const Dial &dial) {
    if (!dial.known) return "dial: unknown";
    std::string text = "dial: " + std::to_string(dial.hz) + " Hz";
    return dial.mode.empty() ? text : text + " " + dial.mode;
}

// With the dial at 14079000 and a tone of 1000 Hz, USB gives 14080000 and LSB 14078000.
std::optional<double> radio_hz(const Dial &dial, double audio_hz) {
    if (!dial.known) return std::nullopt;
    switch (sideband_of(dial.mode)) {
    case Sideband::upper:
        return double(dial.hz) + audio_hz;
    case Sideband::lower:
        return double(dial.hz) - audio_hz;
    case Sideband::none:
        break;
    }
    return std::nullopt;
}

} // namespace host::rig
