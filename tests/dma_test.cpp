// The 8237 pair: programming through the ports, word channels, auto-initialisation,
// terminal count, the refusal of transfers outside memory the program owns, and the buffer
// a transfer fills on one thread while the system reads it on another.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>

#include "platform/dos.h"
#include "platform/machine/dma8237.h"
#include "support.h"

namespace {

struct Ports {
    std::uint16_t mask, ff, mode, addr, count, page;
};

Ports ports_of(int ch) {
    static const std::uint16_t page[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
    if (ch < 4)
        return {0x0A, 0x0C, 0x0B, std::uint16_t(2 * ch), std::uint16_t(2 * ch + 1), page[ch]};
    int c = ch & 3;
    return {0xD4,    0xD8, 0xD6, std::uint16_t(0xC0 | (c << 2)), std::uint16_t(0xC2 | (c << 2)),
            page[ch]};
}

// Programs a channel as a driver does; count is transfers - 1.
void program(int ch, std::uint8_t mode, std::uint32_t physical, unsigned count) {
    Ports p = ports_of(ch);
    int c = ch & 3;
    unsigned a = ch >= 4 ? (physical >> 1) & 0xFFFF : physical & 0xFFFF;
    outportb(p.mask, 4 | c);
    outportb(p.ff, 0);
    outportb(p.mode, mode | c);
    outportb(p.addr, a & 0xFF);
    outportb(p.addr, a >> 8);
    outportb(p.count, count & 0xFF);
    outportb(p.count, count >> 8);
    outportb(p.page, (physical >> 16) & 0xFF);
    outportb(p.mask, c);
}

constexpr std::uint8_t write_auto = 0x54, read_auto = 0x58, write_once = 0x44;

struct Fixture : testing::Test {
    machine::Machine &m = testing_support::fresh_machine();
    machine::Dma8237 &dma = *m.dma;
    std::uint8_t *block = nullptr;

    std::uint8_t *allocate_at(std::uint32_t physical, std::uint32_t nbytes) {
        m.memory.set_heap_start(physical - 16);
        auto *p = static_cast<std::uint8_t *>(farmalloc(nbytes));
        EXPECT_EQ(m.memory.physical(p), physical);
        return p;
    }
};

using Dma8237Test = Fixture;

TEST_F(Dma8237Test, WordChannelAutoInitialisesAtTerminalCount) {
    block = allocate_at(0x2A000, 128);
    program(5, write_auto, 0x2A000, 63); // 64 words
    std::vector<std::uint8_t> bytes(64);
    for (int round = 0; round < 3; ++round) {
        std::iota(bytes.begin(), bytes.end(), std::uint8_t(round * 64));
        EXPECT_EQ(dma.transfer(5, bytes.data(), bytes.size()), 64u);
    }
    // Rounds 0 and 1 filled the two halves; round 2 wrapped to the start.
    EXPECT_EQ(block[0], 128);
    EXPECT_EQ(block[63], 191);
    EXPECT_EQ(block[64], 64);
    EXPECT_EQ(block[127], 127);
    EXPECT_FALSE(dma.masked(5));
    EXPECT_EQ(inportb(0xD0) & 0x02, 0x02); // channel 5's terminal count (controller bit 1)
}

TEST_F(Dma8237Test, ByteChannelReadsMemoryAndMasksAtTerminalCountWithoutAutoInit) {
    block = allocate_at(0x2A000, 16);
    for (int i = 0; i < 16; ++i)
        block[i] = std::uint8_t(0xA0 + i);
    program(1, 0x48, 0x2A000, 15); // read, single cycle
    std::vector<std::uint8_t> out(32, 0);
    EXPECT_EQ(dma.transfer(1, out.data(), out.size()), 16u);
    EXPECT_EQ(out[0], 0xA0);
    EXPECT_EQ(out[15], 0xAF);
    EXPECT_EQ(out[16], 0);
    EXPECT_TRUE(dma.masked(1));
    EXPECT_EQ(dma.transfer(1, out.data(), out.size()), 0u);
}

TEST_F(Dma8237Test, AddressAndCountReadBackThroughTheFlipFlop) {
    block = allocate_at(0x2A000, 0x4000);
    program(1, read_auto, 0x2A000, 0x3FFF);
    std::vector<std::uint8_t> out(0x100);
    dma.transfer(1, out.data(), out.size());
    outportb(0x0C, 0);
    unsigned address = inportb(0x02);
    address |= unsigned(inportb(0x02)) << 8;
    unsigned count = inportb(0x03);
    count |= unsigned(inportb(0x03)) << 8;
    EXPECT_EQ(address, 0xA100u);
    EXPECT_EQ(count, 0x3EFFu);
}

TEST_F(Dma8237Test, DecrementingChannelFillsDownwards) {
    block = allocate_at(0x2A000, 4);
    program(1, write_auto | 0x20, 0x2A003, 3);
    std::uint8_t in[4] = {1, 2, 3, 4};
    EXPECT_EQ(dma.transfer(1, in, 4), 4u);
    EXPECT_EQ(block[3], 1);
    EXPECT_EQ(block[0], 4);
}

TEST_F(Dma8237Test, TransferOutsideOwnedMemoryIsRefusedOnceReportedAndMovesNothing) {
    block = allocate_at(0x2A000, 128);
    std::memset(block, 0x11, 128);
    program(5, write_auto, 0x2A000, 127); // 256 bytes: runs past the 128-byte block
    std::vector<std::uint8_t> bytes(256, 0xEE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dma.transfer(5, bytes.data(), bytes.size()), 0u);
    EXPECT_EQ(dma.transfer(5, bytes.data(), bytes.size()), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(block[0], 0x11); // nothing moved
    EXPECT_EQ(dma.refusals(), 2u);
    EXPECT_NE(err.find("DMA channel 5 refused"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "reported once per programming: " << err;

    // Memory nobody allocated: the low arena, where the program's own data would be.
    program(1, write_once, 0x00400, 15);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dma.transfer(1, bytes.data(), 16), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("0x00400"), std::string::npos);
    EXPECT_EQ(static_cast<std::uint8_t *>(m.memory.pointer(0x400))[0], 0);
}

TEST_F(Dma8237Test, ByteAddressWrapsInsideItsPage) {
    // A block across 0x30000: the 8-bit channel wraps to 0x20000 instead of carrying on.
    block = allocate_at(0x2FFF0, 0x20);
    allocate_at(0x20000, 0x10)[0] = 0x77;
    program(1, read_auto, 0x2FFF0, 0x1F);
    std::vector<std::uint8_t> out(0x20);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dma.transfer(1, out.data(), out.size()), 0x10u + 0x10u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out[0x10], 0x77); // the byte at 0x20000, not at 0x30000
}

TEST_F(Dma8237Test, MasterClearMasksAndAllMaskRegisterReadsBack) {
    program(2, write_auto, 0x2A000, 1);
    EXPECT_FALSE(dma.masked(2));
    outportb(0x0D, 0);
    EXPECT_TRUE(dma.masked(2));
    outportb(0x0E, 0);
    EXPECT_FALSE(dma.masked(0));
    outportb(0x0F, 0x05);
    EXPECT_EQ(inportb(0x0F) & 0x0F, 0x05);
}

// The card fills a capture ring on the clock's thread while the system, fallen behind,
// reads the half being overwritten. Every word it reads is a whole word the card wrote
// (both bytes of a block's words are equal), and the built-in thread checker sees no race
// between the transfer and the read (the thread sanitizer build runs this).
using SharedMemory = Fixture;

TEST_F(SharedMemory, RingReadWhileTheCardOverwritesItGivesWholeWords) {
    constexpr std::uint32_t at = 0x2A000;
    constexpr int words = 64, blocks = 3000;
    block = allocate_at(at, 2 * words);
    program(5, write_auto, at, words - 1);
    std::atomic<bool> done{false};
    std::thread card([&] {
        std::vector<std::uint8_t> half(words); // 32 words, one half
        for (int k = 1; k <= blocks; ++k) {
            std::fill(half.begin(), half.end(), std::uint8_t(k));
            dma.transfer(5, half.data(), half.size());
        }
        done = true;
    });
    int torn = 0;
    long reads = 0;
    while (!done) {
        for (int i = 0; i < words; ++i, ++reads) {
            // As the capture reads the ring: one relaxed atomic word.
            auto w = std::atomic_ref<std::uint16_t>(reinterpret_cast<std::uint16_t *>(block)[i])
                         .load(std::memory_order_relaxed);
            if ((w & 0xFF) != (w >> 8)) ++torn;
        }
    }
    card.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " words read";
    EXPECT_EQ(m.memory.load_word(at), 0x0101 * ((blocks - 1) & 0xFF));
    EXPECT_EQ(m.memory.load_word(at + words), 0x0101 * (blocks & 0xFF));
}

// The memory's word accesses at an even and an odd address: the bytes lie as the PC's
// (low byte first).
TEST_F(SharedMemory, WordsMoveLowByteFirst) {
    block = allocate_at(0x2A000, 16);
    for (std::uint32_t off : {2u, 5u}) {
        m.memory.store_word(0x2A000 + off, 0xFFFE);
        EXPECT_EQ(m.memory.load_word(0x2A000 + off), 0xFFFE);
        EXPECT_EQ(block[off], 0xFE);
        EXPECT_EQ(block[off + 1], 0xFF);
        m.memory.store_word(0x2A000 + off, 0x1234);
        EXPECT_EQ(block[off], 0x34);
        EXPECT_EQ(m.memory.load_word(0x2A000 + off), 0x1234);
    }
}

} // namespace
