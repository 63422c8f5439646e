/*
 * Emulates the AT's DMA controllers: port writes program the channels, and a device then calls
 * transfer() to move data between its buffer and memory. read_port() and write_port() turn a port
 * into a controller and register number, or into a page register. Software sets a channel's
 * address, count, page and mode before it unmasks the channel. transfer() splits a request into
 * runs that are contiguous in memory and updates the same channel state that port reads report.
 * Address and count registers pass one byte at a time, low or high according to a flip-flop the
 * four channels of a controller share.
 */
#include "platform/machine/dma8237.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/machine/events.h"

namespace machine {

namespace {
constexpr std::uint16_t first_port8 = 0x00, ports8 = 0x10;
// Twice as many ports as registers, because the 16-bit controller decodes only even addresses:
// port 0xD6 is register (0xD6 - 0xC0) / 2 = 11, the mode register.
constexpr std::uint16_t first_port16 = 0xC0, ports16 = 0x20;
constexpr std::uint16_t first_page_port = 0x81, page_ports = 0x0F; // 0x80 is the POST port

// Page register port of each channel (channel 4 is the cascade; its port is a scratch one).
constexpr std::array<std::uint16_t, 8> page_port = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

// Controller registers by number (8-bit controller: port = number; 16-bit controller:
// port = 0xC0 + 2 x number).
enum : int {
    reg_status_command = 8,
    reg_request = 9,
    reg_single_mask = 10,
    reg_mode = 11,
    reg_clear_flip_flop = 12,
    reg_master_clear = 13,
    reg_clear_masks = 14,
    reg_all_masks = 15,
};

constexpr std::uint8_t single_mask_set = 0x04;
constexpr int cascade_channel = 4;

// Gives -1 for a page port without a channel, such as 0x84; callers must then use the scratch
// bytes.
int page_channel(std::uint16_t port) {
    for (int c = 0; c < 8; ++c)
        if (page_port[c] == port) return c;
    return -1;
}
} // namespace

Dma8237::Dma8237(Memory &memory) : memory_(memory) {}

void Dma8237::attach(IoBus &bus) {
    bus.map(first_port8, ports8, this);
    bus.map(first_port16, ports16, this);
    bus.map(first_page_port, page_ports, this);
}

bool Dma8237::masked(int channel) const {
    if (channel < 0 || channel > 7) return true;
    return channels[channel].masked;
}

std::size_t Dma8237::transfer(int ch, std::uint8_t *buffer, std::size_t nbytes) {
    if (ch < 0 || ch > 7 || ch == cascade_channel) return 0;
    Channel &c = channels[ch];
    const bool wide = ch > cascade_channel;
    const std::size_t unit = wide ? 2 : 1;
    std::size_t units = nbytes / unit;
    std::size_t moved = 0;
    // The mask is tested again for each run, since terminal count inside this loop may mask the
    // channel and end the request early.
    while (units > 0 && !c.masked) {
        const bool down = c.mode & mode_decrement;
        const std::uint8_t type = c.mode & mode_transfer;
        // A run ends at terminal count or where the address wraps inside its page: the
        // 8237 never carries into the page register.
        std::size_t to_tc = std::size_t(c.count) + 1;
        // The count register holds one less than the units left, so count 0 still moves one. An
        // upward run from address 0xFFF0 has 0x10 units before the wrap; a downward one from
        // 0x0003 has 4, down to address 0.
        std::size_t to_wrap = down ? std::size_t(c.address) + 1 : 0x10000 - c.address;
        std::size_t run = std::min({units, to_tc, to_wrap});
        // The ownership check needs the lowest address of the run: downward from 0x0010 with 4
        // units, that is 0x000D.
        std::uint32_t lowest = down ? c.address - std::uint32_t(run - 1) : c.address;
        // A 16-bit channel counts words, so its address is doubled and supplies bit 16 itself; the
        // page's bit 0 is dropped to make room. Page 0x03 with address 0x8000 gives 0x20000 |
        // 0x10000 = 0x30000.
        std::uint32_t physical = wide ? (std::uint32_t(c.page & 0xFE) << 16) | (lowest << 1)
                                      : (std::uint32_t(c.page) << 16) | lowest;
        std::size_t run_bytes = run * unit;
        // A verify transfer touches neither memory nor the buffer, yet the address, the count and
        // the returned total advance as if it had.
        if (type == mode_write_memory || type == mode_read_memory) {
            // The check comes before the run's first access, so a run is moved whole or not at
            // all. A refusal leaves address and count where this run began; runs already finished
            // in the same call stay moved and counted.
            if (!memory_.owned(physical, std::uint32_t(run_bytes))) {
                refuse(ch, physical, run_bytes);
                break;
            }
            // Unit by unit through the memory's atomic accesses: on the real clock the
            // system may read or write the buffer while the transfer runs.
            std::uint8_t *device = buffer + moved;
            // Decrementing: the device's first unit goes to the highest address. One loop
            // for each kind of transfer, so that each is a plain run of moves.
            const bool to_memory = type == mode_write_memory;
            std::uint32_t at = down ? physical + std::uint32_t((run - 1) * unit) : physical;
            // Unsigned arithmetic wraps, so adding the negated unit steps downward: 3 bytes ending
            // at offset 5 go to 5, 4, 3.
            const std::uint32_t step = down ? std::uint32_t(-std::int32_t(unit)) : unit;
            if (!down && memory_.one_thread()) {
                // No other thread reads or writes the memory: the run is one copy (owned,
                // so it does not wrap).
                std::uint8_t *at_memory = memory_.base() + physical;
                if (to_memory)
                    std::memcpy(at_memory, device, run_bytes);
                else
                    std::memcpy(device, at_memory, run_bytes);
            } else if (wide && to_memory) {
                for (std::size_t i = 0; i < run; ++i, at += step) {
                    std::uint16_t word;
                    // Copied through memcpy because the device's byte buffer need not be aligned
                    // for 16-bit access.
                    std::memcpy(&word, device + 2 * i, 2);
                    memory_.store_word(at, word);
                }
            } else if (wide) {
                for (std::size_t i = 0; i < run; ++i, at += step) {
                    std::uint16_t word = memory_.load_word(at);
                    std::memcpy(device + 2 * i, &word, 2);
                }
            } else if (to_memory) {
                for (std::size_t i = 0; i < run; ++i, at += step)
                    memory_.store_byte(at, device[i]);
            } else {
                for (std::size_t i = 0; i < run; ++i, at += step)
                    device[i] = memory_.load_byte(at);
            }
        }
        moved += run_bytes;
        units -= run;
        // The cast wraps the address inside its page: after a run up to 0xFFFF it is 0, and the
        // page register is unchanged.
        c.address = std::uint16_t(down ? c.address - run : c.address + run);
        c.count = std::uint16_t(c.count - run);
        // Only a run that used up the count sets the channel's status bit; one cut short by a page
        // wrap or the end of the request does not. Channel 5 sets bit 1 of the second controller's
        // status.
        if (run == to_tc) {
            controllers[ch / 4].status |= std::uint8_t(1 << (ch & 3));
            // The reload leaves the channel unmasked, so one call can go round the block
            // repeatedly: with a base count of 3, a request for 10 bytes on an 8-bit channel
            // within its page runs 4, 4 and 2, leaving count 1.
            if (c.mode & mode_autoinit) {
                c.address = c.base_address;
                c.count = c.base_count;
            } else {
                c.masked = true;
            }
        }
    }
    return moved;
}

void Dma8237::refuse(int ch, std::uint32_t physical, std::size_t nbytes) {
    // Every refusal is counted, but reporting stops after the first until the address, count, mode
    // or page is written again; a device that keeps retrying would otherwise flood stderr and the
    // trace.
    ++refusals_;
    Channel &c = channels[ch];
    if (c.reported) return;
    c.reported = true;
    const char *verb = (c.mode & mode_transfer) == mode_write_memory ? "write" : "read";
    event("dma-refused", "channel=%d %s address=0x%05X bytes=%zu", ch, verb, unsigned(physical),
          nbytes);
    std::fprintf(stderr,
                 "mthell: DMA channel %d refused to %s %zu bytes at physical 0x%05X: not "
                 "inside memory the program owns\n",
                 ch, verb, nbytes, unsigned(physical));
}

void Dma8237::controller_write(int which, int reg, std::uint8_t value) {
    Controller &k = controllers[which];
    // Registers 0 to 7 alternate address and count, two per channel: register 5 is the count of
    // the controller's channel 2. The flip-flop picks the byte, so 0x34 then 0x12 stores 0x1234;
    // clear it first, or the two bytes may land swapped.
    if (reg < 8) {
        Channel &c = channels[which * 4 + reg / 2];
        std::uint16_t &base = (reg & 1) ? c.base_count : c.base_address;
        std::uint16_t &current = (reg & 1) ? c.count : c.address;
        if (!k.flip_flop)
            base = std::uint16_t((base & 0xFF00) | value);
        else
            base = std::uint16_t((base & 0x00FF) | (value << 8));
        // Each byte written loads the current value from the whole base, so after the first byte
        // the current register holds the new low half with the base's old high half.
        current = base;
        k.flip_flop = !k.flip_flop;
        c.reported = false;
        return;
    }
    switch (reg) {
    case reg_status_command:
        k.command = value;
        break;
    case reg_request:
        break; // software requests: no device here uses them
    case reg_single_mask:
        // Bits 0-1 pick the channel and bit 2 the new state: on the first controller 0x05 masks
        // channel 1 and 0x01 unmasks it.
        channels[which * 4 + (value & 3)].masked = value & single_mask_set;
        break;
    case reg_mode: {
        Channel &c = channels[which * 4 + (value & 3)];
        c.mode = value;
        c.reported = false;
        break;
    }
    case reg_clear_flip_flop:
        k.flip_flop = false;
        break;
    case reg_master_clear:
        // Resets the flip-flop, status and command and masks the four channels, but keeps their
        // addresses, counts, modes and pages.
        k = Controller{};
        for (int i = 0; i < 4; ++i)
            channels[which * 4 + i].masked = true;
        break;
    case reg_clear_masks:
        for (int i = 0; i < 4; ++i)
            channels[which * 4 + i].masked = false;
        break;
    case reg_all_masks:
        for (int i = 0; i < 4; ++i)
            channels[which * 4 + i].masked = value & (1 << i);
        break;
    }
}

std::uint8_t Dma8237::controller_read(int which, int reg) {
    Controller &k = controllers[which];
    if (reg < 8) {
        Channel &c = channels[which * 4 + reg / 2];
        std::uint16_t current = (reg & 1) ? c.count : c.address;
        std::uint8_t byte = k.flip_flop ? std::uint8_t(current >> 8) : std::uint8_t(current);
        // Reads move the same flip-flop as writes, so an odd number of byte reads shifts the order
        // of the next write.
        k.flip_flop = !k.flip_flop;
        return byte;
    }
    switch (reg) {
    case reg_status_command: {
        std::uint8_t status = k.status;
        k.status &= 0xF0; // reading clears the terminal-count bits
        return status;
    }
    case reg_master_clear:
        return k.temporary;
    case reg_all_masks: {
        // The upper four bits read as ones: with only the second channel masked the result is
        // 0xF2.
        std::uint8_t masks = 0xF0;
        for (int i = 0; i < 4; ++i)
            if (channels[which * 4 + i].masked) masks |= std::uint8_t(1 << i);
        return masks;
    }
    }
    return 0xFF;
}

std::uint8_t Dma8237::read_port(std::uint16_t port) {
    if (port < first_port8 + ports8) return controller_read(0, port - first_port8);
    if (port >= first_port16 && port < first_port16 + ports16) {
        if (port & 1) return 0xFF;
        return controller_read(1, (port - first_port16) >> 1);
    }
    int ch = page_channel(port);
    if (ch >= 0 && ch != cascade_channel) return channels[ch].page;
    // The low four bits index the scratch bytes, so these ports read back what was last written;
    // the cascade's port 0x8F uses entry 15.
    return page_scratch_[port & 0x0F];
}

void Dma8237::write_port(std::uint16_t port, std::uint8_t value) {
    if (port < first_port8 + ports8) return controller_write(0, port - first_port8, value);
    if (port >= first_port16 && port < first_port16 + ports16) {
        if (!(port & 1)) controller_write(1, (port - first_port16) >> 1, value);
        return;
    }
    int ch = page_channel(port);
    if (ch >= 0 && ch != cascade_channel) {
        channels[ch].page = value;
        channels[ch].reported = false;
    } else {
        page_scratch_[port & 0x0F] = value;
    }
}

} // namespace machine
