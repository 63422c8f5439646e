// The two 8259 interrupt controllers of an AT: master at 0x20/0x21 (vectors 0x08..0x0F),
// slave at 0xA0/0xA1 (vectors 0x70..0x77) cascaded on master input 2. Only what a DOS
// program uses is modelled: the mask registers (OCW1), non-specific end of interrupt
// (OCW2 0x20), in-service priority, and the AT's IRQ 2 redirection to slave input 1.
#pragma once

#include <cstdint>

#include "platform/machine/iobus.h"

namespace machine {

class Pic8259 : public PortDevice {
  public:
    static constexpr std::uint16_t master_command = 0x20, master_data = 0x21;
    static constexpr std::uint16_t slave_command = 0xA0, slave_data = 0xA1;

    Pic8259();
    void attach(IoBus &bus);

    // A device's interrupt line: raise() latches a request (edge triggered).
    // Line 2 of the ISA bus arrives at slave input 1 (IRQ 9), as on every AT.
    void raise(int isa_line);
    // The device drops its line before the CPU took the request: the request is gone.
    void lower(int isa_line);

    // The CPU takes the highest-priority request that is unmasked and not blocked by one in
    // service; returns its vector, or -1 when there is none.
    int acknowledge();
    bool pending() const;

    std::uint8_t read_port(std::uint16_t port) override;
    void write_port(std::uint16_t port, std::uint8_t value) override;

    struct Chip {
        std::uint8_t imr = 0xFF; // mask register: all lines masked at power-on
        std::uint8_t irr = 0;    // requests
        std::uint8_t isr = 0;    // in service
        std::uint8_t vector_base = 0;
    };
    Chip master, slave;

  private:
    static int highest(std::uint8_t bits);
    static void end_of_interrupt(Chip &chip);
};

} // namespace machine
