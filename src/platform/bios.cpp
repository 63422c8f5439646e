// The BIOS keyboard service over the machine's keyboard buffer.
#include "platform/bios.h"

#include "platform/machine/machine.h"

int bioskey(int cmd) {
    auto &m = machine::pc();
    if (cmd == KEYBRD_READ) return m.wait_key();
    std::uint16_t code = 0;
    if (cmd == KEYBRD_READY) return m.poll_key(code) ? code : 0;
    return 0;
}
