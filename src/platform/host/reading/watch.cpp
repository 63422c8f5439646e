/*
 * Searches upper-cased copies of lines for the watched texts and passes each hit to standard
 * error, the trace, the events and a notice. The notice is one string for the whole process behind
 * its own mutex, so the writer of lines and its reader can be different threads.
 */
#include "platform/host/reading/watch.h"

#include <cstdio>
#include <mutex>

#include "platform/host/outputs/events.h"
#include "platform/host/base/trace.h"

namespace host::reading {

namespace {
std::mutex notice_mutex;
std::string notice;
} // namespace

std::string upper_case(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

Watches::Watches(const std::vector<std::string> &texts) {
    for (const std::string &t : texts)
        texts_.push_back(upper_case(t));
}

std::vector<std::string> Watches::found_in(const std::string &text) const {
    std::string upper = upper_case(text);
    std::vector<std::string> found;
    // A plain substring search: "g4ab" is kept as "G4AB" and is found inside "DE G4ABC".
    for (const std::string &t : texts_)
        if (upper.find(t) != std::string::npos) found.push_back(t);
    return found;
}

void Watches::tell(const std::string &text, const std::string &line) const {
    for (const std::string &t : found_in(text)) {
        std::fprintf(stderr, "mthell: watch %s: %s\n", t.c_str(), line.c_str());
        trace("watch", "%s", t.c_str());
        outputs::watched(t, line);
        // When one line holds several watched texts, the last in the given order stays as the
        // notice.
        set_watch_notice(t);
    }
}

void set_watch_notice(const std::string &text) {
    std::lock_guard lock(notice_mutex);
    notice = text;
}

std::string watch_notice() {
    std::lock_guard lock(notice_mutex);
    return notice;
}

void clear_watch_notice() {
    std::lock_guard lock(notice_mutex);
    notice.clear();
}

} // namespace host::reading
