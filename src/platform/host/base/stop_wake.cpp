/*
 * Holds a one-way stop flag and the eventfd, made on first use, that goes with it.
 */
#include "platform/host/base/stop_wake.h"

#include <atomic>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace host {

namespace {

std::atomic<bool> asked{false};

} // namespace

int stop_wake_fd() {
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

bool stop_asked() {
    return asked;
}

void ask_stop() {
    // The exchange lets one caller through, so the counter is written once at most.
    if (asked.exchange(true)) return;
    std::uint64_t one = 1;
    if (int fd = stop_wake_fd(); fd >= 0) (void)!::write(fd, &one, sizeof one);
}

} // namespace host
