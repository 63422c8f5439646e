/*
 * Reports a failed settings save on standard error and in the trace, then marks the run's output
 * incomplete.
 */
#include "platform/host/run/settings_save.h"

#include <cstdio>
#include <cstring>

#include "platform/host/base/exit.h"
#include "platform/host/base/trace.h"

namespace host {

void settings_not_saved(const char *name, int error) {
    // Zero carries no system reason, so a general text is used.
    const char *why = error ? std::strerror(error) : "the write failed";
    std::fprintf(stderr, "mthell: cannot save %s: %s\n", name, why);
    trace("settings-failed", "%s %s", name, why);
    output_incomplete();
}

} // namespace host
