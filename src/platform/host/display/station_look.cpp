#include "platform/host/display/station_look.h"

#include <mutex>

#include "platform/host/audio/card_setup.h"
#include "platform/host/audio/ptt.h"
#include "platform/host/base/run_time.h"
#include "platform/host/pictures/saved_pictures.h"
#include "platform/host/reading/watch.h"
#include "platform/host/rig/dial.h"
#include "platform/machine/sb16.h"

namespace host {

Screen screen_shown(bool graphics, bool capturing, bool playing) {
    if (playing) return Screen::transmit;
    if (!graphics) return Screen::menu;
    return capturing ? Screen::receive : Screen::pictures;
}

// Each character outside printable ASCII (a control character, a byte, a whole UTF-8
// character) as '?'.
std::string plain_ascii(const std::string &name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0xC0) // the first byte of a UTF-8 character; the rest follow it
            while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80)
                ++i;
        out += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    return out;
}

const char *screen_name(Screen screen) {
    static const char *const names[] = {"menu", "transmit", "receive", "pictures"};
    return names[int(screen)];
}

// The card once it is fitted (a display opens before it is); it stays for the run. The
// lock is only tried: the look can wait for the next one.
const machine::Sb16 *StationLook::card() {
    if (card_) return card_;
    std::unique_lock lock(pc_.devices, std::try_to_lock);
    if (lock.owns_lock()) card_ = pc_.card.get();
    return card_;
}

void StationLook::look(TitleState &state) {
    const machine::Sb16 *sb = card();
    bool capturing = sb && sb->capturing(), playing = sb && sb->playing();
    bool graphics;
    {
        std::lock_guard lock(pc_.vga.mutex);
        graphics = pc_.vga.graphics;
    }
    Screen seen = screen_shown(graphics, capturing, playing);
    if (seen == last_seen_) {
        state.screen = seen;
        state.transmitting = playing;
    }
    last_seen_ = seen;
    state.ptt = ptt_keyed();
    state.watch = reading::watch_notice();
    state.dial = rig::dial_given() ? rig::title_text(rig::dial_now()) : "";
    state.picture = picture_notice(run_utc_ns());
}

std::string short_source(const std::string &capture_source) {
    constexpr std::size_t longest = 40;
    const std::string &s = capture_source;
    std::string name = s;
    if (s == "-") {
        name = "stdin";
    } else if (names_a_file(s)) {
        std::size_t slash = s.find_last_of('/');
        if (slash != std::string::npos && slash + 1 < s.size()) name = s.substr(slash + 1);
    }
    std::string out = plain_ascii(name);
    if (out.size() > longest) out = out.substr(0, longest - 3) + "...";
    return out;
}

} // namespace host
