#include "platform/host/display/x_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <dlfcn.h>

namespace host {
namespace {

using ErrorHandler = int (*)(Display *, XErrorEvent *);

ErrorHandler xlib_default = nullptr;

int on_x_error(Display *display, XErrorEvent *error) {
    if (error->request_code == X_SendEvent && error->error_code == BadWindow) return 0;
    return xlib_default(display, error);
}

} // namespace

void pass_late_wakeups() {
    if (xlib_default) return;
    // Loaded as SDL loads it, and kept for the run: the program does not link Xlib.
    void *xlib = dlopen("libX11.so.6", RTLD_NOW);
    if (!xlib) return;
    using SetHandler = ErrorHandler (*)(ErrorHandler);
    auto set_handler = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetErrorHandler"));
    if (set_handler) xlib_default = set_handler(on_x_error);
}

} // namespace host
