// The events of the machine and the services ("capture-start 5000", "graphics-on",
// "beep 800"): each is handed, name and printf-style details, to the event sink the host
// installed at boot (the trace), or goes nowhere before one is.
#pragma once

#include <cstdarg>

namespace machine {

// details_format is null for an event without details; details holds its arguments.
using EventSink = void (*)(const char *name, const char *details_format, va_list details);

void install_event_sink(EventSink sink); // nullptr: events go nowhere
void event(const char *name, const char *details_format = nullptr, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace machine
