#include "platform/host/pictures/grabber.h"

#include <cstring>
#include <mutex>

#include "platform/host/outputs/events.h"
#include "platform/host/pictures/picture_texts.h"
#include "platform/host/pictures/picture_writer.h"
#include "platform/host/pictures/saved_pictures.h"
#include "platform/host/base/run_time.h"
#include "platform/machine/fonts.h"
#include "platform/machine/sb16.h"

namespace host {

namespace {

constexpr std::int64_t day = 24 * 3600;

// Where the waterfall's panel draws its F10 line: the panel starts at row 300, the line is
// at (300, 130) in it, in the 8x8 font.
constexpr int panel_line_x = 300, panel_line_y = 300 + 130;
constexpr const char *panel_line = "F10 to save picture";

bool panel_line_shown(const machine::Vga &vga) {
    int x0 = panel_line_x;
    for (const char *p = panel_line; *p; ++p, x0 += 8) {
        const unsigned char *glyph = machine::font8x8[static_cast<unsigned char>(*p)];
        for (int row = 0; row < 8; ++row) {
            const std::uint8_t *pixels =
                &vga.pixels[std::size_t(panel_line_y + row) * machine::Vga::width + x0];
            for (int col = 0; col < 8; ++col) {
                std::uint8_t want = (glyph[row] & (0x80 >> col)) ? 15 : 0;
                if (pixels[col] != want) return false;
            }
        }
    }
    return true;
}

// The waterfall screen is shown: graphics mode, the card capturing, and the waterfall's
// settings panel on the screen (its "F10 to save picture" line, drawn in white on the
// panel's black). The scope captures too, and the replay shows saved waterfalls, but
// neither shows both. The caller holds the VGA's mutex.
bool waterfall_shown_locked(const machine::Machine &pc) {
    return pc.card && pc.card->capturing() && pc.vga.graphics && panel_line_shown(pc.vga);
}

class Grabber {
  public:
    Grabber(machine::Machine &pc, int minutes) : pc_(pc), minutes_(minutes) {}

    // At each wait point: the screen is whole here.
    void check() {
        std::int64_t now = run_utc_seconds();
        if (next_ < 0) next_ = next_grab_time(now, minutes_);
        if (now < next_) return;
        // The latest grab time passed (more than one only when the host's clock jumped).
        std::int64_t due = next_;
        while (next_grab_time(due + 1, minutes_) <= now)
            due = next_grab_time(due + 1, minutes_);
        next_ = next_grab_time(now + 1, minutes_);
        grab(due);
    }

  private:
    // The screen at `when`, if it is the waterfall's.
    void grab(std::int64_t when) {
        PictureJob job;
        {
            std::lock_guard lock(pc_.vga.mutex);
            if (!waterfall_shown_locked(pc_)) return;
            job.picture = indexed_screen(pc_.vga);
        }
        job.texts = station_texts("mthell waterfall " + iso_utc(when), when);
        job.path = picture_dir() + "/grab-" + compact_utc_minute(when) + ".png";
        job.latest_path = picture_dir() + "/latest.png";
        job.written = [when, png = job.path] {
            outputs::grab_made(when * 1'000'000'000, png);
        };
        write_picture(std::move(job));
    }

    machine::Machine &pc_;
    const int minutes_;
    std::int64_t next_ = -1;
};

} // namespace

std::int64_t next_grab_time(std::int64_t t, int minutes) {
    std::int64_t midnight = t - ((t % day) + day) % day;
    std::int64_t step = std::int64_t(minutes) * 60;
    std::int64_t k = (t - midnight + step - 1) / step;
    std::int64_t next = midnight + k * step;
    return next >= midnight + day ? midnight + day : next;
}

void start_grabs(machine::Machine &pc, int minutes) {
    auto *grabber = new Grabber(pc, minutes); // lives for the whole run
    pc.add_wait_point_hook([grabber] { grabber->check(); });
}

} // namespace host
