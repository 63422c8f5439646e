/*
 * Keys a transmitter either through one modem-control line of a serial port or by passing the
 * request to the rig. open_ptt picks the way once, and the other functions test by_rig first, so
 * in rig mode the serial state stays unused. In serial mode the mutex guards the descriptor, the
 * line's bit and the keyed flag together, so keying cannot overlap with closing. A port_fd of -1
 * means no port, which makes ptt_key and close_ptt do nothing.
 */
#include "platform/host/audio/ptt.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/rig/rig.h"
#include "platform/host/base/trace.h"

namespace host {

namespace {
std::mutex ptt_mutex;
int port_fd = -1;
int line_bit = 0;
bool keyed = false;
std::atomic<bool> by_rig{false};
} // namespace

bool open_ptt(const std::string &spec, std::string &error) {
    if (spec == "rig") { // the rig is opened before (the options refuse it without --rig)
        by_rig = true;
        return true;
    }
    const std::string prefix = "serial:";
    // The last colon splits off the line name, so the port itself may contain colons. In
    // serial:/dev/ttyUSB0:rts it is at 19 and the port is the 12 characters from 7; in serial:rts
    // it is at 6, inside the prefix, and the spec is refused.
    std::size_t last = spec.rfind(':');
    if (spec.compare(0, prefix.size(), prefix) != 0 || last == std::string::npos ||
        last <= prefix.size()) {
        error = "--ptt must be serial:PORT:rts or serial:PORT:dtr, not '" + spec + "'";
        return false;
    }
    std::string port = spec.substr(prefix.size(), last - prefix.size());
    std::string line = spec.substr(last + 1);
    int bit = line == "rts" ? TIOCM_RTS : line == "dtr" ? TIOCM_DTR : 0;
    if (!bit) {
        error = "--ptt line must be rts or dtr, not '" + line + "'";
        return false;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open push-to-talk port " + port + ": " + std::strerror(errno);
        return false;
    }
    // Opening a port raises RTS and DTR: drop the keying line at once, and have the
    // kernel drop both when the port is closed, however the process ends.
    int both = bit;
    if (ioctl(fd, TIOCMBIC, &both) != 0) {
        error = "push-to-talk port " + port + " does not take modem-line control: " +
                std::strerror(errno);
        ::close(fd);
        return false;
    }
    termios t;
    if (tcgetattr(fd, &t) == 0) {
        t.c_cflag |= HUPCL;
        tcsetattr(fd, TCSANOW, &t);
    }
    std::lock_guard lock(ptt_mutex);
    port_fd = fd;
    line_bit = bit;
    keyed = false;
    return true;
}

bool ptt_open() {
    if (by_rig) return true;
    std::lock_guard lock(ptt_mutex);
    return port_fd >= 0;
}

void ptt_key(bool on) {
    if (by_rig) return rig::ask_ptt(on);
    std::lock_guard lock(ptt_mutex);
    // Asking again for the present state returns here, so the trace holds changes only.
    if (port_fd < 0 || on == keyed) return;
    int bit = line_bit;
    ioctl(port_fd, on ? TIOCMBIS : TIOCMBIC, &bit);
    keyed = on;
    trace(on ? "ptt-on" : "ptt-off");
}

bool ptt_keyed() {
    if (by_rig) return rig::ptt_keyed();
    std::lock_guard lock(ptt_mutex);
    return keyed;
}

bool ptt_holds_audio() {
    return by_rig && rig::ptt_pending();
}

void close_ptt() {
    std::lock_guard lock(ptt_mutex);
    if (port_fd < 0) return;
    int bit = line_bit;
    // The line is dropped while the descriptor is still open; resetting port_fd afterwards makes a
    // second call harmless.
    ioctl(port_fd, TIOCMBIC, &bit);
    if (keyed) trace("ptt-off");
    keyed = false;
    ::close(port_fd);
    port_fd = -1;
}

} // namespace host
