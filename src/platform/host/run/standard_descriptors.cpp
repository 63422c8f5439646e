#include "platform/host/run/standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace host {

namespace {
bool held = false;
StandardDescriptors found;
} // namespace

StandardDescriptors hold_standard_descriptors() {
    if (held) return found;
    held = true;
    StandardDescriptors &d = found;
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        d.closed[fd] = true;
        // The lowest free number is this one: every lower one is open by now.
        int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
    return d;
}

} // namespace host
