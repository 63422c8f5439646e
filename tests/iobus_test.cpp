// The I/O bus: which device answers a port, where ranges overlap, after one is taken off
// and above the ports looked up directly, and what a port with no device gives.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/machine/iobus.h"

namespace {

// A device answering every read with its own mark and keeping its last write.
struct Marked : machine::PortDevice {
    explicit Marked(std::uint8_t m) : mark(m) {}
    std::uint8_t read_port(std::uint16_t) override { return mark; }
    void write_port(std::uint16_t port, std::uint8_t value) override {
        last_port = port;
        last_value = value;
    }
    std::uint8_t mark;
    int last_port = -1, last_value = -1;
};

TEST(IoBus, EachPortIsAnsweredByTheFirstDeviceMappedThere) {
    machine::IoBus bus;
    Marked a(0xA1), b(0xB2), high(0xC3);
    bus.map(0x220, 16, &a);
    bus.map(0x228, 16, &b);   // overlaps a's upper half: a, mapped first, keeps it
    bus.map(0x3FF, 4, &high); // straddles the last directly looked-up port
    struct Case {
        std::uint16_t port;
        std::uint8_t value;
    };
    for (Case c : {Case{0x21F, 0xFF},
                   {0x220, 0xA1},
                   {0x22F, 0xA1},
                   {0x230, 0xB2},
                   {0x237, 0xB2},
                   {0x238, 0xFF},
                   {0x3FE, 0xFF},
                   {0x3FF, 0xC3},
                   {0x400, 0xC3},
                   {0x402, 0xC3},
                   {0x403, 0xFF},
                   {0xFFFF, 0xFF}})
        EXPECT_EQ(bus.read(c.port), c.value) << std::hex << "port " << c.port;

    bus.unmap(&a); // b now answers all of its range
    EXPECT_EQ(bus.read(0x220), 0xFF);
    EXPECT_EQ(bus.read(0x228), 0xB2);
    bus.write(0x229, 0x5A);
    EXPECT_EQ(b.last_port, 0x229);
    EXPECT_EQ(b.last_value, 0x5A);
    bus.write(0x401, 0x11);
    EXPECT_EQ(high.last_port, 0x401);
    bus.write(0x300, 0x22); // nobody there: nothing happens
    EXPECT_EQ(a.last_port, -1);
}

} // namespace
