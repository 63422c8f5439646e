// The Sound Blaster 16: DSP, mixer, and its converters fed by a capture source and a
// playback sink.
#pragma once

#include "platform/machine/iobus.h"

namespace machine {

class Sb16 : public PortDevice {
  public:
    std::uint8_t read_port(std::uint16_t) override { return 0xFF; }
    void write_port(std::uint16_t, std::uint8_t) override {}
};

} // namespace machine
