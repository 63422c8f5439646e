#include "platform/machine/events.h"

namespace machine {

namespace {
EventSink sink = nullptr; // installed at boot, before the clock's thread starts
} // namespace

void install_event_sink(EventSink s) {
    sink = s;
}

void event(const char *name, const char *details_format, ...) {
    if (!sink) return;
    va_list details;
    va_start(details, details_format);
    sink(name, details_format, details);
    va_end(details);
}

} // namespace machine
