// The two 8237 DMA controllers of an AT with their page registers: channels 0-3 on the
// 8-bit controller (ports 0x00-0x0F, byte transfers), channels 4-7 on the 16-bit controller
// (ports 0xC0-0xDE at even addresses, word transfers at word addresses), the page
// registers at 0x81-0x8F.
//
// Devices move data with transfer(): the channel's mode decides the direction, its address
// and count advance, terminal count reloads an auto-initialised channel and masks any
// other. Every run of a transfer is checked against the memory the program owns; one that
// would touch anything else is refused (nothing moves) and reported on stderr and in the
// trace, once per programming of the channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/machine/iobus.h"
#include "platform/machine/memory.h"

namespace machine {

class Dma8237 : public PortDevice {
  public:
    explicit Dma8237(Memory &memory);
    void attach(IoBus &bus);

    // Moves up to nbytes between the device's buffer and memory through the channel: into
    // memory when the channel is programmed to write memory, out of it when it reads
    // memory. A 16-bit channel moves whole words (nbytes is rounded down to even). Returns
    // the number of bytes moved: 0 while the channel is masked or the transfer is refused.
    std::size_t transfer(int channel, std::uint8_t *buffer, std::size_t nbytes);

    bool masked(int channel) const;
    std::uint64_t refusals() const { return refusals_; }

    std::uint8_t read_port(std::uint16_t port) override;
    void write_port(std::uint16_t port, std::uint8_t value) override;

    // Mode register fields.
    static constexpr std::uint8_t mode_transfer = 0x0C; // 00 verify, 01 write, 10 read memory
    static constexpr std::uint8_t mode_write_memory = 0x04;
    static constexpr std::uint8_t mode_read_memory = 0x08;
    static constexpr std::uint8_t mode_autoinit = 0x10;
    static constexpr std::uint8_t mode_decrement = 0x20;

    struct Channel {
        std::uint16_t base_address = 0, base_count = 0;
        std::uint16_t address = 0, count = 0; // current values
        std::uint8_t mode = 0;
        std::uint8_t page = 0;
        bool masked = true;
        bool reported = false; // a refusal since the last programming was reported
    };
    struct Controller {
        bool flip_flop = false; // false: the next byte is the low byte
        std::uint8_t status = 0; // bits 3-0: terminal count reached, cleared by a read
        std::uint8_t command = 0;
        std::uint8_t temporary = 0;
    };
    std::array<Channel, 8> channels{};
    std::array<Controller, 2> controllers{};

  private:
    void controller_write(int which, int reg, std::uint8_t value);
    std::uint8_t controller_read(int which, int reg);
    void refuse(int channel, std::uint32_t physical, std::size_t nbytes);

    Memory &memory_;
    std::array<std::uint8_t, 16> page_scratch_{}; // page ports no channel uses
    std::uint64_t refusals_ = 0;
};

} // namespace machine
