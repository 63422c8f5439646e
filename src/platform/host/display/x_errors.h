#pragma once

namespace host {

// SDL wakes its own waiting event loop with an X event sent to its window over a second
// connection to the X server. One sent just before the window is destroyed can reach the
// server after the window has gone; the error comes back when SDL closes that connection,
// and Xlib's default answer to it is to end the process. This lets that one error pass;
// every other X error meets Xlib's default. Called before SDL's video starts, so that SDL
// keeps this handler under its own and puts it back when the video stops. Does nothing
// where Xlib cannot be loaded.
void pass_late_wakeups();

} // namespace host
