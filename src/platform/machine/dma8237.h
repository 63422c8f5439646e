// The two 8237 DMA controllers with their page registers.
#pragma once

#include "platform/machine/iobus.h"
#include "platform/machine/memory.h"

namespace machine {

class Dma8237 : public PortDevice {
  public:
    explicit Dma8237(Memory &memory) : memory_(memory) {}
    void attach(IoBus &) {}
    std::uint8_t read_port(std::uint16_t) override { return 0xFF; }
    void write_port(std::uint16_t, std::uint8_t) override {}

  private:
    Memory &memory_;
};

} // namespace machine
