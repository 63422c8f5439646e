// The card probe, the decodes of the interrupt and DMA setup, the interrupt hookup, the DMA
// channel programming and sbisr, against the machine's card, DMA and interrupt controllers.
#include "sound_rig.h"

using machine::Sb16;
using sound_rig::Access;
using sound_rig::Rig;

namespace {

// The defaults are IRQ 5 with DMA channels 1 (8-bit) and 5 (16-bit). An hdma of -1 leaves the card
// without a 16-bit channel, as in the eight_bit cases of Sb16Dma.
Sb16::Config card(int irq = 5, int dma = 1, int hdma = 5) {
    Sb16::Config c;
    c.irq = irq;
    c.dma = dma;
    c.hdma = hdma;
    return c;
}

// The index must go to base + 4 first, because it selects the register that the data port at base
// + 5 then writes. Taking the base as an argument lets a test set the card up before initdsp_rx or
// initdsp_tx has found iobase.
void set_mixer(std::uint16_t base, std::uint8_t reg, std::uint8_t value) {
    outportb(base + 4, reg);
    outportb(base + 5, value);
}

// Something at 0x220 that is not a card: it answers the presence test and keeps a byte
// ready, but never the ready byte 0xAA.
class NotACard : public machine::PortDevice {
  public:
    std::uint8_t read_port(std::uint16_t port) override {
        // The low four bits are the offset within the 16 mapped ports. Offset 0xE answers 0x80
        // because bit 7 is the byte-ready flag, so a reset check goes on to read offset 0xA and
        // finds 0x55.
        switch (port & 0xF) {
        case 0x0: return 0x00;
        case 0xE: return 0x80;
        case 0xA: return 0x55;
        }
        return 0xFF;
    }
    void write_port(std::uint16_t, std::uint8_t) override {}
};

} // namespace

TEST(Sb16Probe, StartUpProbeFindsTheCardAndStartsNothingWithoutABuffer) {
    Rig rig;
    rig.record();
    initdsp_rx();
    EXPECT_EQ(iobase, 0x220);
    EXPECT_EQ(irq, 5);
    EXPECT_EQ(dma, 5);
    // Presence test, reset pulse, then the ready byte.
    ASSERT_GE(rig.log.size(), 5u);
    // The log is compared by position because the order is the contract: anything but 0xFF at the
    // base counts as present, the reset line goes 1 then 0, and 0x22E must show bit 7 before 0x22A
    // is read.
    EXPECT_EQ(rig.log[0], (Access{false, 0x220, 0x00}));
    EXPECT_EQ(rig.log[1], (Access{true, 0x226, 1}));
    EXPECT_EQ(rig.log[2], (Access{true, 0x226, 0}));
    EXPECT_EQ(rig.log[3], (Access{false, 0x22E, 0xFF}));
    EXPECT_EQ(rig.log[4], (Access{false, 0x22A, 0xAA}));
    // Version command, rate command; no transfer command while there is no buffer.
    EXPECT_EQ(rig.written_to(0x22C), (std::vector<std::uint8_t>{0xE1, 0x41, 0x13, 0x88}));
    // These ranges are the 8-bit DMA controller, the 16-bit controller and the page registers.
    // With no buffer there is no address to give them, so they must stay untouched.
    EXPECT_FALSE(rig.touched(0x00, 0x0F));
    EXPECT_FALSE(rig.touched(0xC0, 0xDF));
    EXPECT_FALSE(rig.touched(0x81, 0x8F));
    // The line is hooked and open until the stop masks it again.
    EXPECT_EQ(getvect(0x0D), &sbisr);
    // IRQ 5 is bit 5 (0x20) of the master's mask register, where 0 means open and 1 means masked.
    EXPECT_EQ(rig.m.pic.master.imr & 0x20, 0);
    // The virtual clock is read on both sides of the stop, since setrxdn must not spend time
    // waiting for a block when no transfer is running.
    machine::nanoseconds_t before = rig.now();
    setrxdn();
    EXPECT_EQ(rig.now(), before);
    EXPECT_EQ(rig.m.pic.master.imr & 0x20, 0x20);
    EXPECT_TRUE(rig.m.clock.idle()); // no transfer ever ran
}

TEST(Sb16Probe, FloatingBaseIsSkippedWithoutAResetPulse) {
    Sb16::Config c;
    c.base = 0x240;
    Rig rig(c);
    rig.record();
    initdsp_rx();
    EXPECT_EQ(iobase, 0x240);
    // An empty bus reads 0xFF, so one read is enough to pass over 0x220. The reset pulse is kept
    // for a base where something answers.
    EXPECT_EQ(rig.log[0], (Access{false, 0x220, 0xFF}));
    EXPECT_TRUE(rig.written_to(0x226).empty());
    EXPECT_EQ(rig.written_to(0x246), (std::vector<std::uint8_t>{1, 0}));
}

TEST(Sb16Probe, BaseAnsweringOtherBytesCostsExactly65000Attempts) {
    Sb16::Config c;
    c.base = 0x240;
    Rig rig(c);
    NotACard impostor;
    rig.m.bus.map(0x220, 16, &impostor);
    rig.record();
    initdsp_rx();
    EXPECT_EQ(iobase, 0x240);
    // Both counts are the same because the impostor reports a byte ready at each poll of 0x22E, so
    // each attempt also reads 0x22A. The probe must give up after that and go on to 0x240.
    EXPECT_EQ(rig.reads_of(0x22E), 65000);
    EXPECT_EQ(rig.reads_of(0x22A), 65000);
}

// A failed probe ends the process, so the machine is built inside the death test's child. The
// expected text is anchored at both ends, so an extra line on stderr fails the match.
TEST(Sb16ProbeDeath, NoCardAtAnyBase) {
    Sb16::Config none;
    none.present = false;
    EXPECT_EXIT(
        {
            Rig rig(none);
            static bool tried_2a0 = false;
            rig.m.bus.set_recorder([](bool, std::uint16_t port, std::uint8_t) {
                // The flag is static because the exit handler below captures nothing and runs
                // after the locals are out of use. A touch of 0x2A0 to 0x2AF adds a line to stderr
                // and so breaks the anchored match.
                if (port >= 0x2A0 && port <= 0x2AF) tried_2a0 = true;
            });
            sound_rig::show_screen_at_exit();
            std::atexit([] {
                if (tried_2a0) std::fputs("0x2A0 tried\n", stderr);
            });
            initdsp_rx();
        },
        testing::ExitedWithCode(1), "^Sound Blaster not detected\n$");
}

struct Version {
    const char *name;
    int major, minor;
    bool passes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Version &c, std::ostream *os) { *os << c.name; }

class Sb16Version : public testing::TestWithParam<Version> {};

TEST_P(Sb16Version, OnlyMajorVersionFourPasses) {
    Sb16::Config c;
    c.dsp_major = GetParam().major;
    c.dsp_minor = GetParam().minor;
    // Receive and transmit starts both check the version, so both are run against the same card.
    // Only the major number decides: 4.05 and 4.13 pass, 3.02 and 5.00 are refused.
    for (auto start : {initdsp_rx, initdsp_tx}) {
        if (GetParam().passes) {
            Rig rig(c);
            start();
            EXPECT_EQ(irq, 5);
        } else {
            // The refusal exits with status 1, so the rig is made in the child and the loop in the
            // parent goes on to the other start function.
            EXPECT_EXIT(
                {
                    Rig rig(c);
                    sound_rig::show_screen_at_exit();
                    start();
                },
                testing::ExitedWithCode(1),
                "^Only Sound Blaster DSP Versions 4.xx \\(SB16\\) supported.\n$");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dsp, Sb16Version,
                         testing::Values(Version{"v4_05", 4, 5, true}, Version{"v4_13", 4, 13, true},
                                         Version{"v3_02", 3, 2, false},
                                         Version{"v5_00", 5, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Sb16Probe, IrqSetupUpperBitsAreIgnored) {
    Rig rig;
    rig.record();
    initdsp_rx();
    // The card reports bits 7-4 of register 0x80 as ones, as SB16s do.
    bool seen = false;
    // An index write of 0x80 to 0x224 must be followed at once by the access to 0x225 that belongs
    // to it. The bound i + 1 keeps the look-ahead inside the log.
    for (std::size_t i = 0; i + 1 < rig.log.size(); ++i)
        if (rig.log[i] == Access{true, 0x224, 0x80} && rig.log[i + 1].port == 0x225) {
            EXPECT_EQ(rig.log[i + 1].value, 0xF2);
            seen = true;
        }
    // Without this, a driver that never asked for register 0x80 would pass, as the loop would have
    // compared nothing. The low bits of 0xF2 are 2, which selects IRQ 5.
    EXPECT_TRUE(seen);
    EXPECT_EQ(irq, 5);
}

struct Decode {
    const char *name;
    std::uint8_t reg80, reg81;
    int rx;             // channel, or -1: refused
    const char *rx_msg; // message when refused
    int tx;             // channel, or -1: refused (always silently)
};

void PrintTo(const Decode &c, std::ostream *os) { *os << c.name; }

class Sb16Setup : public testing::TestWithParam<Decode> {};

TEST_P(Sb16Setup, BothDecodes) {
    const Decode &s = GetParam();
    // The rig has to exist before the mixer writes, since they go through its bus to its card. It
    // is built anew for the receive and the transmit half, so neither sees what the other left.
    auto prepare = [&s] {
        Rig *rig = new Rig; // lives to the end of the (child) process
        set_mixer(0x220, 0x80, s.reg80);
        set_mixer(0x220, 0x81, s.reg81);
        return rig;
    };
    if (s.rx >= 0) {
        prepare();
        initdsp_rx();
        EXPECT_EQ(dma, s.rx);
    } else {
        EXPECT_EXIT(
            {
                prepare();
                sound_rig::show_screen_at_exit();
                initdsp_rx();
            },
            testing::ExitedWithCode(1), std::string("^") + s.rx_msg + "\n$");
    }
    // Transmit is stricter than receive: it needs exactly one 8-bit channel even when a 16-bit one
    // is set. Its result is read from dma16, while receive leaves its own in dma.
    if (s.tx >= 0) {
        prepare();
        initdsp_tx();
        EXPECT_EQ(dma16, s.tx);
    } else {
        EXPECT_EXIT(
            {
                prepare();
                sound_rig::show_screen_at_exit();
                initdsp_tx();
            },
            testing::ExitedWithCode(1), "^$");
    }
}

// In register 0x81 the bits 0x01, 0x02 and 0x08 are channels 0, 1 and 3, and 0x20 and 0x40 are 5
// and 6. So 0x23 is channel 5 beside both 0 and 1: receive takes 5, transmit refuses the 8-bit
// pair. In register 0x80 the value 0x06 sets the bits of IRQ 5 and IRQ 7 together, which is
// refused like none at all.
INSTANTIATE_TEST_SUITE_P(
    Mixer, Sb16Setup,
    testing::Values(Decode{"dma_22", 0x02, 0x22, 5, "", 5}, Decode{"dma_02", 0x02, 0x02, 1, "", 1},
                    Decode{"dma_06_bit2_ignored", 0x02, 0x06, 1, "", 1},
                    Decode{"dma_20_no_8bit", 0x02, 0x20, 5, "", -1},
                    Decode{"dma_00", 0x02, 0x00, -1, "DMA Channel not set", -1},
                    Decode{"dma_60_two_16bit", 0x02, 0x60, -1, "DMA Channel not set", -1},
                    Decode{"dma_03_two_8bit", 0x02, 0x03, -1, "DMA Channel not set", -1},
                    Decode{"dma_23_two_8bit_one_16bit", 0x02, 0x23, 5, "", -1},
                    Decode{"dma_42_channel6", 0x02, 0x42, 6, "", 6},
                    Decode{"dma_08_channel3", 0x02, 0x08, 3, "", 3},
                    Decode{"irq_none", 0x00, 0x22, -1, "IRQ Line not set", -1},
                    Decode{"irq_two_lines", 0x06, 0x22, -1, "IRQ Line not set", -1}),
    [](const auto &info) { return std::string(info.param.name); });

struct Line {
    const char *name;
    int irq;
    int vector;
    std::uint16_t mask_port;
    std::uint8_t mask_bit;
    std::vector<std::uint16_t> eoi_ports; // in order
};

void PrintTo(const Line &c, std::ostream *os) { *os << c.name; }

class Sb16Line : public testing::TestWithParam<Line> {};

TEST_P(Sb16Line, HookupAndEndOfInterrupt) {
    const Line &l = GetParam();
    Rig rig(card(l.irq));
    // The buffer must be in place before the start, because initdsp_rx begins a transfer only when
    // there is one, and without a transfer no block would end.
    rig.buffer_at(0x2A000);
    initdsp_rx();
    EXPECT_EQ(irq, l.irq);
    EXPECT_EQ(getvect(l.vector), &sbisr);
    std::uint8_t imr = l.mask_port == 0x21 ? rig.m.pic.master.imr : rig.m.pic.slave.imr;
    EXPECT_EQ(imr & l.mask_bit, 0);
    // Recording starts after the setup, so the log holds the port traffic of the interrupt alone.
    rig.record();
    hlt(); // the first block ends: one interrupt
    EXPECT_EQ(swapcount, 1);
    std::vector<std::uint16_t> eoi;
    for (const Access &a : rig.log)
        if (a.write && (a.port == 0x20 || a.port == 0xA0)) {
            EXPECT_EQ(a.value, 0x20);
            eoi.push_back(a.port);
        }
    EXPECT_EQ(eoi, l.eoi_ports);
    // The interrupt ended properly: the next block interrupts again.
    hlt();
    // Without a proper end of interrupt the controller would keep the line in service and the
    // count would stay at 1.
    EXPECT_EQ(swapcount, 2);
    setrxdn();
    imr = l.mask_port == 0x21 ? rig.m.pic.master.imr : rig.m.pic.slave.imr;
    EXPECT_EQ(imr & l.mask_bit, l.mask_bit);
    EXPECT_EQ(getvect(l.vector), &sbisr); // the stop leaves the vector
}

INSTANTIATE_TEST_SUITE_P(Irq, Sb16Line,
                         testing::Values(Line{"irq2", 2, 0x71, 0xA1, 0x02, {0xA0, 0x20}},
                                         Line{"irq5", 5, 0x0D, 0x21, 0x20, {0x20}},
                                         Line{"irq7", 7, 0x0F, 0x21, 0x80, {0x20}},
                                         Line{"irq10", 10, 0x72, 0xA1, 0x04, {0xA0, 0x20}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Sb16Isr, BothStatusBitsAreAcknowledgedEightBitFirst) {
    Rig rig;
    rig.buffer_at(0x2A000);
    initdsp_rx();
    dspwrite(0xF2); // the card raises an 8-bit and a 16-bit interrupt
    dspwrite(0xF3);
    rig.record();
    rig.m.deliver_interrupts();
    EXPECT_EQ(swapcount, 1); // one interrupt, one count
    std::vector<std::uint16_t> acks;
    for (const Access &a : rig.log)
        if (!a.write && (a.port == 0x22E || a.port == 0x22F)) acks.push_back(a.port);
    // Reading 0x22E acknowledges the 8-bit request and 0x22F the 16-bit one. Both share one line,
    // so a single run of sbisr has to serve the two.
    EXPECT_EQ(acks, (std::vector<std::uint16_t>{0x22E, 0x22F}));
    // Mixer register 0x82 is the interrupt status; its bits 0 and 1 are the 8-bit and 16-bit
    // requests, and both must be clear after the acknowledgements.
    outportb(0x224, 0x82);
    EXPECT_EQ(inportb(0x225) & 3, 0);
}

TEST(Sb16Isr, RequestLeftFromAnEarlierTransferIsClearedByTheHookup) {
    Rig rig;
    rig.buffer_at(0x2A000);
    basesamplerate = 11025;
    initdsp_tx();
    settxdn(); // at once: the card still plays its block out and interrupts, line masked
    // A transmit block is 4096 samples, about 372 ms at 11025 Hz, so 400 ms is enough for the
    // block to end and leave its request waiting behind the mask.
    delay(400);
    basesamplerate = 5000;
    initdsp_rx();
    // If the hookup had opened the line with the old request still pending, it would be delivered
    // here and counted as a received block.
    rig.m.deliver_interrupts();
    EXPECT_EQ(swapcount, 0); // no stray count at the start
    hlt();
    EXPECT_EQ(swapcount, 1);
    setrxdn();
}

TEST(Sb16Isr, SwapcountWraps) {
    Rig rig;
    initdsp_rx();
    // The counter is 16 bits wide and must go from 65535 to 0 on any host. The handler is called
    // directly, so no transfer is needed to reach the edge.
    swapcount = 65535;
    sbisr();
    EXPECT_EQ(swapcount, 0);
}

struct Channel {
    const char *name;
    int dma, hdma;
    std::uint16_t mask, mode, addr, count, page;
    std::uint8_t c;
    std::vector<std::uint8_t> addr_bytes, rx_count, tx_count;
};

void PrintTo(const Channel &c, std::ostream *os) { *os << c.name; }

class Sb16Dma : public testing::TestWithParam<Channel> {};

TEST_P(Sb16Dma, ProgrammingForABufferAt0x2A000) {
    const Channel &ch = GetParam();
    for (bool capture : {true, false}) {
        Rig rig(card(5, ch.dma, ch.hdma));
        rig.buffer_at(0x2A000);
        rig.record();
        if (capture)
            initdsp_rx();
        else
            initdsp_tx();
        EXPECT_EQ(physical, 0x2A000u);
        // The channel is masked (4 plus its number within the controller) before it is programmed
        // and opened (the number alone) afterwards, so that it cannot run with half-written
        // registers. Channel 5 is number 1 on its controller: 5, then 1.
        EXPECT_EQ(rig.written_to(ch.mask), (std::vector<std::uint8_t>{std::uint8_t(4 | ch.c), ch.c}));
        // Both modes are single transfer with auto-initialise; 0x54 writes memory for capture and
        // 0x58 reads it for playback.
        EXPECT_EQ(rig.written_to(ch.mode),
                  (std::vector<std::uint8_t>{std::uint8_t((capture ? 0x54 : 0x58) | ch.c)}));
        // Addresses go low byte first. A 16-bit channel counts in words: 0x2A000 halved is
        // 0x15000, whose low 16 bits 0x5000 give 0x00, 0x50. An 8-bit channel takes 0xA000 as it
        // is. The page is 0x02 for both.
        EXPECT_EQ(rig.written_to(ch.addr), ch.addr_bytes);
        // Counts are one less than the transfers and cover two blocks. Capture is 128 bytes, so
        // 0x7F on an 8-bit channel and 0x3F in words; playback is 16384 bytes, so 0x3FFF or
        // 0x1FFF.
        EXPECT_EQ(rig.written_to(ch.count), capture ? ch.rx_count : ch.tx_count);
        EXPECT_EQ(rig.written_to(ch.page), (std::vector<std::uint8_t>{0x02}));
        // The DSP's block length is the same on either width.
        std::vector<std::uint8_t> dsp = rig.written_to(0x22C);
        ASSERT_GE(dsp.size(), 4u);
        std::vector<std::uint8_t> last(dsp.end() - 4, dsp.end());
        // The command and mode bytes are followed by the block length less one, low byte first:
        // 0x001F is 32 samples and 0x0FFF is 4096, half of what the DMA count covers. That half
        // gives an interrupt at the middle and at the end of the buffer.
        EXPECT_EQ(last, capture ? (std::vector<std::uint8_t>{0xBE, 0x10, 0x1F, 0x00})
                                : (std::vector<std::uint8_t>{0xB6, 0x10, 0xFF, 0x0F}));
        rig.record();
        if (capture)
            setrxdn();
        else
            settxdn();
        EXPECT_EQ(rig.written_to(ch.mask), (std::vector<std::uint8_t>{std::uint8_t(4 | ch.c)}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Width, Sb16Dma,
    testing::Values(Channel{"sixteen_bit_5", 1, 5, 0xD4, 0xD6, 0xC4, 0xC6, 0x8B, 1, {0x00, 0x50},
                            {0x3F, 0x00}, {0xFF, 0x1F}},
                    Channel{"eight_bit_1", 1, -1, 0x0A, 0x0B, 0x02, 0x03, 0x83, 1, {0x00, 0xA0},
                            {0x7F, 0x00}, {0xFF, 0x3F}},
                    Channel{"eight_bit_0", 0, -1, 0x0A, 0x0B, 0x00, 0x01, 0x87, 0, {0x00, 0xA0},
                            {0x7F, 0x00}, {0xFF, 0x3F}},
                    Channel{"sixteen_bit_7", 3, 7, 0xD4, 0xD6, 0xCC, 0xCE, 0x8A, 3, {0x00, 0x50},
                            {0x3F, 0x00}, {0xFF, 0x1F}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Sb16Driver, MixerAccessIsIndexThenData) {
    Rig rig;
    initdsp_rx();
    // The recording begins after the start, so the comparison of the whole log sees just these two
    // mixer calls. The read has to write the index again instead of relying on the one left by the
    // write.
    rig.record();
    mixerwrite(0x3A, 0xC8);
    EXPECT_EQ(mixerread(0x3A), 0xC8);
    EXPECT_EQ(rig.log, (std::vector<Access>{{true, 0x224, 0x3A},
                                             {true, 0x225, 0xC8},
                                             {true, 0x224, 0x3A},
                                             {false, 0x225, 0xC8}}));
}

// Empty because it is never run; its address marks whose vector is installed.
static void previous_owner() {}

TEST(Sb16Driver, ReleaseHandsTheVectorBack) {
    Rig rig(card(7));
    // This must come before the first start, which saves the vector it finds. IRQ 7 has vector
    // 0x0F.
    setvect(0x0F, previous_owner);
    rig.buffer_at(0x2A000);
    initdsp_rx();
    setrxdn();
    initdsp_rx(); // a second hookup must not take sbisr for the previous owner
    setrxdn();
    EXPECT_EQ(getvect(0x0F), &sbisr);
    sbrelease();
    EXPECT_EQ(getvect(0x0F), &previous_owner);
    EXPECT_EQ(rig.m.pic.master.imr & 0x80, 0x80);
}

// The card is driven through its ports without the driver, so a fault in the simulated card shows
// here apart from the driver's tests.
TEST(Sb16Card, ResetVersionAndSetupRegisters) {
    Sb16::Config c = card(10, 3, 6);
    c.dsp_major = 4;
    c.dsp_minor = 13;
    Rig rig(c);
    outportb(0x226, 1);
    EXPECT_EQ(inportb(0x22E) & 0x80, 0); // nothing before the pulse ends
    outportb(0x226, 0);
    EXPECT_EQ(inportb(0x22E) & 0x80, 0x80);
    EXPECT_EQ(inportb(0x22A), 0xAA);
    outportb(0x22C, 0xE1);
    EXPECT_EQ(inportb(0x22A), 4);
    EXPECT_EQ(inportb(0x22A), 13);
    outportb(0x224, 0x80);
    // The upper four bits read as ones and 0x08 stands for IRQ 10.
    EXPECT_EQ(inportb(0x225), 0xF8);
    outportb(0x224, 0x81);
    // 0x48 is 0x08 for channel 3 with 0x40 for channel 6.
    EXPECT_EQ(inportb(0x225), 0x48);
    EXPECT_NE(inportb(0x220), 0xFF);
}

namespace {

struct Layout {
    std::uint8_t mode;  // the transfer's mode byte
    std::uint16_t flip; // what memory holds of a sample: the sample XOR this
};

void PrintTo(const Layout &l, std::ostream *os) {
    *os << "mode " << int(l.mode);
}

class Sb16Layout : public testing::TestWithParam<Layout> {};

// A 16-bit block in memory is little-endian words, the sign bit flipped for an unsigned
// transfer: captured samples are written so, and played ones read back so.
TEST_P(Sb16Layout, BlockInMemoryBothWays) {
    const Layout l = GetParam();
    {
        Rig rig;
        rig.buffer_at(0x2A000);
        // The DMA channel is programmed before the DSP command, because the card begins to ask for
        // transfers as soon as it has its last length byte.
        dmaprog(5, 0x54, 63); // auto-initialised, writing memory, two blocks of 32 words
        for (int b : {0xBE, int(l.mode), 31, 0})
            outportb(0x22C, std::uint8_t(b));
        // A block of 32 takes about 2.9 ms and two take 5.8 ms, so a wait of 4 ms stops between
        // them.
        delay(4); // one block of 32 at 11025 Hz, not two
        for (int i = 0; i < 32; ++i) {
            auto want = std::uint16_t(sound_rig::sample_number(std::uint64_t(i)) ^ l.flip);
            ASSERT_EQ(data[2 * i], want & 0xFF) << i;
            ASSERT_EQ(data[2 * i + 1], want >> 8) << i;
        }
        EXPECT_EQ(ip[32], 0);
    }
    {
        Rig rig;
        rig.buffer_at(0x2A000);
        // The low and high bytes step by different amounts, so swapped bytes would show. The casts
        // wrap on purpose: at i = 7 the low byte is 259, stored as 3.
        for (int i = 0; i < 64; ++i) {
            data[2 * i] = std::uint8_t(i * 37);
            data[2 * i + 1] = std::uint8_t(0x80 + i * 3);
        }
        dmaprog(5, 0x58, 63); // auto-initialised, reading memory
        for (int b : {0xB6, int(l.mode), 31, 0})
            outportb(0x22C, std::uint8_t(b));
        delay(4);
        const std::vector<std::int16_t> &out = rig.output->samples;
        ASSERT_EQ(out.size(), 32u);
        // The first word is 0x8000. An unsigned transfer must play it as 0, the middle of its
        // range, and a signed one as -32768.
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(std::uint16_t(out[std::size_t(i)]),
                      std::uint16_t((data[2 * i] | data[2 * i + 1] << 8) ^ l.flip))
                << i;
    }
}

// The flip follows bit 0x10 of the mode, which marks signed samples; bit 0x20 must make no
// difference to it.
INSTANTIATE_TEST_SUITE_P(Modes, Sb16Layout,
                         testing::Values(Layout{0x10, 0x0000}, Layout{0x00, 0x8000},
                                         Layout{0x30, 0x0000}, Layout{0x20, 0x8000}));

} // namespace
