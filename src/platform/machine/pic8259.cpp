/*
 * Carries interrupt requests from latch to completion in the bit registers of two chips. raise()
 * sets a bit in irr, acknowledge() moves the winner to isr and returns its vector, and an
 * end-of-interrupt command written to that chip clears it again. Slave requests are not latched in
 * the master's irr but derived from the slave's registers when needed.
 */
#include "platform/machine/pic8259.h"

namespace machine {

constexpr int cascade_input = 2;
constexpr std::uint8_t ocw2_nonspecific_eoi = 0x20;

Pic8259::Pic8259() {
    master.vector_base = 0x08;
    slave.vector_base = 0x70;
    // As DOS leaves them: timer, keyboard and the cascade open, everything else masked.
    master.imr = 0xFF & ~((1 << 0) | (1 << 1) | (1 << cascade_input));
    slave.imr = 0xFF;
}

void Pic8259::attach(IoBus &bus) {
    bus.map(master_command, 2, this);
    bus.map(slave_command, 2, this);
}

void Pic8259::raise(int isa_line) {
    if (isa_line == 2) isa_line = 9;
    if (isa_line < 8)
        master.irr |= std::uint8_t(1 << isa_line);
    else if (isa_line < 16)
        slave.irr |= std::uint8_t(1 << (isa_line - 8));
}

void Pic8259::lower(int isa_line) {
    if (isa_line == 2) isa_line = 9;
    if (isa_line < 8)
        master.irr &= std::uint8_t(~(1 << isa_line));
    else if (isa_line < 16)
        slave.irr &= std::uint8_t(~(1 << (isa_line - 8)));
}

int Pic8259::highest(std::uint8_t bits) {
    for (int i = 0; i < 8; ++i)
        if (bits & (1 << i)) return i;
    return -1;
}

// Looks at requests and masks only, so acknowledge() can still return -1 when an input in service
// blocks the request.
bool Pic8259::pending() const {
    if (master.irr & ~master.imr & ~(1 << cascade_input)) return true;
    return (slave.irr & ~slave.imr) && !(master.imr & (1 << cascade_input));
}

int Pic8259::acknowledge() {
    // The slave's requests reach the master on its cascade input.
    std::uint8_t slave_ready = slave.irr & ~slave.imr;
    std::uint8_t master_ready = master.irr & ~master.imr & ~(1 << cascade_input);
    if (slave_ready && !(master.imr & (1 << cascade_input))) master_ready |= 1 << cascade_input;
    int m = highest(master_ready);
    if (m < 0) return -1;
    // An input in service blocks itself and every input of lower priority.
    int m_busy = highest(master.isr);
    // With the keyboard (1) in service the timer (0) still gets through, but not the reverse.
    if (m_busy >= 0 && m_busy <= m) return -1;
    if (m != cascade_input) {
        master.irr &= ~(1 << m);
        master.isr |= 1 << m;
        return master.vector_base + m;
    }
    int s = highest(slave_ready);
    int s_busy = highest(slave.isr);
    if (s_busy >= 0 && s_busy <= s) return -1;
    slave.irr &= ~(1 << s);
    slave.isr |= 1 << s;
    master.isr |= 1 << cascade_input;
    return slave.vector_base + s;
}

void Pic8259::end_of_interrupt(Chip &chip) {
    // acknowledge() nests only upward in priority, so the lowest set bit is the request taken
    // last.
    int i = highest(chip.isr);
    if (i >= 0) chip.isr &= ~(1 << i);
}

std::uint8_t Pic8259::read_port(std::uint16_t port) {
    switch (port) {
    case master_data: return master.imr;
    case slave_data: return slave.imr;
    case master_command: return master.irr;
    case slave_command: return slave.irr;
    }
    return 0xFF;
}

void Pic8259::write_port(std::uint16_t port, std::uint8_t value) {
    switch (port) {
    case master_data: master.imr = value; break;
    case slave_data: slave.imr = value; break;
    case master_command:
        if (value == ocw2_nonspecific_eoi) end_of_interrupt(master);
        break;
    case slave_command:
        if (value == ocw2_nonspecific_eoi) end_of_interrupt(slave);
        break;
    }
}

} // namespace machine
