#include "platform/host/audio/alsa_messages.h"

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>

#include "platform/host/base/trace.h"

namespace host {

namespace {

using ErrorHandler = void (*)(const char *file, int line, const char *function, int error,
                              const char *format, ...);
using SetHandler = int (*)(ErrorHandler);

// alsa-lib's message, as one trace line: alsa-lib FUNCTION: TEXT.
void to_the_trace(const char *, int, const char *function, int, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    trace("alsa-lib", "%s: %s", function ? function : "?", text);
}

} // namespace

void keep_alsa_messages_in_the_trace() {
    // The same library SDL opens by this name later; kept open for the run, as SDL keeps it.
    static void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    static bool set = false;
    if (!alsa || set) return;
    set = true;
    if (auto handler = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        handler(to_the_trace);
}

} // namespace host
