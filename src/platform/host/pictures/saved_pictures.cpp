/*
 * Turns the outcome of a picture save into a trace entry and a short notice, and a saved graphics
 * screen into a PNG job as well. The screen is copied under the VGA's mutex, then named, labelled
 * and passed to write_picture once that lock is gone. The notice is shared between threads under a
 * mutex of its own.
 */
#include "platform/host/pictures/saved_pictures.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/host/base/exit.h"
#include "platform/host/base/run_time.h"
#include "platform/host/base/trace.h"
#include "platform/host/outputs/events.h"
#include "platform/host/pictures/picture_texts.h"
#include "platform/host/pictures/picture_writer.h"
#include "platform/machine/machine.h"

namespace host {

namespace {
std::string dir = ".";

// The last picture's notice and when it was given, on the run's clock; read by the
// window's thread.
std::mutex notice_mutex;
std::string notice;
std::int64_t notice_at_ns = 0;

void tell(const std::string &text) {
    std::int64_t now = run_utc_ns();
    std::lock_guard lock(notice_mutex);
    notice = text;
    notice_at_ns = now;
}
} // namespace

std::string picture_notice(std::int64_t now_ns) {
    std::lock_guard lock(notice_mutex);
    // The notice shows from its own instant up to, but not including, 3 s later: given at 10 s, it
    // is gone at 13 s.
    if (notice.empty() || now_ns < notice_at_ns || now_ns - notice_at_ns >= picture_notice_ns)
        return "";
    return notice;
}

void set_picture_dir(const std::string &d) {
    // An empty directory becomes the current one, since job.path would otherwise begin with "/"
    // and point at the root.
    dir = d.empty() ? "." : d;
}
const std::string &picture_dir() {
    return dir;
}

void picture_saved(const char *name) {
    machine::Machine &pc = machine::pc();
    trace("picture-saved", "%s", name);
    tell(std::string("saved ") + name);
    PictureJob job;
    {
        std::lock_guard lock(pc.vga.mutex);
        if (!pc.vga.graphics) return; // nothing but a graphics screen is ever saved
        job.picture = indexed_screen(pc.vga);
    }
    std::int64_t now_ns = run_utc_ns();
    std::int64_t now = now_ns / 1'000'000'000;
    std::string picture = file_stem(name);
    job.texts = station_texts("mthell picture " + picture, now);
    job.path = dir + "/" + picture + "-" + compact_utc(now) + ".png";
    // The callback holds its own copies, because job is moved away below and name belongs to the
    // caller.
    job.written = [now_ns, png = job.path, saved = std::string(name)] {
        outputs::picture_made(now_ns, png, saved);
    };
    write_picture(std::move(job));
}

void picture_not_saved(const char *name, int error) {
    const char *why = error ? std::strerror(error) : "the write failed";
    std::string said = std::string("cannot write the picture ") + name + ": " + why;
    std::fprintf(stderr, "mthell: %s\n", said.c_str());
    tell(said);
    trace("picture-failed", "%s %s", name, why);
    output_incomplete();
}

} // namespace host
