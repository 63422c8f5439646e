// The playback ring in virtual time: the first block, the writer's wait, the stop and what
// it plays out, the output levels, and a tone played into a WAV file sample for sample.
#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "platform/host/audio/card_setup.h"
#include "sound_rig.h"

using sound_rig::Rig;
using sound_rig::samples_ns;

namespace {

constexpr int rate = 11025;
constexpr int half = 4096;

struct Playback : testing::Test {
    Rig rig;
    machine::nanoseconds_t t0 = 0;
    void start(bool clear = true) {
        rig.buffer_at(0x2A000);
        if (!clear)
            for (int i = 0; i < 2 * half; ++i) ip[i] = std::int16_t(7000 + i % 100);
        // Full output level, so the card's output is the written samples themselves.
        iobase = 0x220;
        for (unsigned char r : {0x30, 0x31, 0x32, 0x33}) mixerwrite(r, 0xF8);
        basesamplerate = rate;
        initdsp_tx();
        t0 = rig.now();
    }
};

TEST_F(Playback, FirstHalfFillsTheUpperHalfAtOnceAndTheNextSampleWaitsOneBlock) {
    start();
    for (int i = 0; i < half; ++i) putdat(i + 1);
    EXPECT_EQ(rig.now(), t0);
    EXPECT_EQ(ip[half], 1);
    EXPECT_EQ(ip[2 * half - 1], half);
    EXPECT_EQ(ip[0], 0);
    putdat(-5); // the 4097th
    EXPECT_EQ(rig.now(), t0 + samples_ns(half, rate));
    EXPECT_EQ(rig.now() - t0, 371519274); // 4096 / 11025 s
    EXPECT_EQ(ip[0], -5);
}

TEST_F(Playback, StopRightAfterTheStartDoesNotWait) {
    start();
    rig.record();
    settxdn();
    EXPECT_EQ(rig.now(), t0);
    EXPECT_EQ(rig.written_to(0x22C), (std::vector<std::uint8_t>{0xD9}));
    EXPECT_EQ(rig.written_to(0xD4), (std::vector<std::uint8_t>{0x05}));
    EXPECT_EQ(rig.m.pic.master.imr & 0x20, 0x20);
}

TEST_F(Playback, StopPlaysOutTheHalfTheWriterLeftAndNotTheOneItWasFilling) {
    start(false); // the lower half holds what an earlier run left
    for (int i = 0; i < half + 100; ++i) putdat(i + 1);
    settxdn();
    EXPECT_EQ(rig.now(), t0 + samples_ns(2 * half, rate));
    ASSERT_EQ(rig.output->samples.size(), std::size_t(2 * half));
    for (int i = 0; i < half; ++i) ASSERT_EQ(rig.output->samples[i], 7000 + i % 100) << i;
    for (int i = 0; i < half; ++i) ASSERT_EQ(rig.output->samples[half + i], i + 1) << i;
    EXPECT_EQ(rig.output->rates, (std::vector<int>{rate}));
    // The card is idle: nothing more plays.
    EXPECT_TRUE(rig.m.clock.idle());
}

TEST_F(Playback, WriterThatFallsBehindGoesOnInTheFreeHalf) {
    start();
    for (int i = 0; i < 100; ++i) putdat(1);
    delay(400); // one block ends while the writer is away
    putdat(2);
    EXPECT_EQ(ip[100], 2); // lower half, at its old position
    delay(800); // two more: the parity is back, the writer stays in its half
    putdat(3);
    EXPECT_EQ(ip[101], 3);
}

TEST(PlaybackLevels, StartUpVolumesAreTwentyDecibelsDown) {
    Rig rig;
    rig.buffer_at(0x2A000);
    iobase = 0x220;
    for (unsigned char r : {0x32, 0x33, 0x30, 0x31}) mixerwrite(r, 0xD0);
    basesamplerate = rate;
    initdsp_tx();
    for (int i = 0; i < 2 * half; ++i) putdat(i % 2 ? 10000 : -20000);
    settxdn();
    ASSERT_EQ(rig.output->samples.size(), std::size_t(2 * half));
    EXPECT_EQ(rig.output->samples[half], -2000);
    EXPECT_EQ(rig.output->samples[half + 1], 1000);
}

struct Levels {
    std::uint8_t master_left, master_right, voice_left, voice_right;
};

void PrintTo(const Levels &l, std::ostream *os) {
    *os << "master " << int(l.master_left) << "/" << int(l.master_right) << " voice "
        << int(l.voice_left) << "/" << int(l.voice_right);
}

class PlaybackLevelTable : public testing::TestWithParam<Levels> {};

// Values over the whole 16-bit range through the output stages: the mean of each stage's
// left and right gains, the two multiplied, the product rounded half away from zero and
// clipped.
TEST_P(PlaybackLevelTable, EveryValueRoundsLikeTheFormula) {
    const Levels l = GetParam();
    Rig rig;
    rig.buffer_at(0x2A000);
    iobase = 0x220;
    mixerwrite(0x30, l.master_left);
    mixerwrite(0x31, l.master_right);
    mixerwrite(0x32, l.voice_left);
    mixerwrite(0x33, l.voice_right);
    basesamplerate = rate;
    initdsp_tx();
    auto value = [](int k) { return std::int16_t(std::uint16_t(k * 40503 + k / 7)); };
    const int n = 8 * half;
    for (int k = 0; k < n; ++k)
        putdat(value(k));
    settxdn();
    auto gain = [](std::uint8_t reg) { return std::pow(10.0, ((reg >> 3) - 31) * 2.0 / 20.0); };
    double g = (gain(l.master_left) + gain(l.master_right)) / 2 *
               ((gain(l.voice_left) + gain(l.voice_right)) / 2);
    const std::vector<std::int16_t> &out = rig.output->samples;
    ASSERT_GT(out.size(), std::size_t(half));
    for (std::size_t i = 0; i + half < out.size(); ++i) {
        double want = double(value(int(i))) * g;
        ASSERT_EQ(out[half + i], std::int16_t(std::clamp(std::lround(want), -32768L, 32767L))) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Mixer, PlaybackLevelTable,
                         testing::Values(Levels{0xF8, 0xF8, 0xF8, 0xF8},
                                         Levels{0xD0, 0xD0, 0xD0, 0xD0},
                                         Levels{0xF8, 0x00, 0xF8, 0xF8},
                                         Levels{0xE0, 0xC8, 0x58, 0xF0},
                                         Levels{0x08, 0x10, 0xA8, 0xF8}));

std::vector<std::int16_t> read_wav(const std::string &path, SF_INFO &info) {
    info = SF_INFO{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f) return {};
    std::vector<std::int16_t> v(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_short(f, v.data(), info.frames);
    sf_close(f);
    return v;
}

TEST(PlaybackWav, ToneThroughPutdatIsInTheFileSampleForSample) {
    std::string dir = testing_support::temp_dir(), path = dir + "/tx.wav";
    std::string error;
    auto sink = host::open_playback(path, true, error);
    ASSERT_TRUE(sink) << error;
    Rig rig(machine::Sb16::Config{}, nullptr, std::move(sink));
    rig.buffer_at(0x2A000);
    iobase = 0x220;
    for (unsigned char r : {0x30, 0x31, 0x32, 0x33}) mixerwrite(r, 0xF8);
    std::vector<std::int16_t> tone;
    for (int k = 0; k < 3 * half; ++k)
        tone.push_back(std::int16_t(std::lround(4000 * std::sin(6.2831852 * 900.0 * k / rate))));
    // Two transfers, as two screens would make them: each with its trailing silence.
    for (int transfer = 0; transfer < 2; ++transfer) {
        basesamplerate = rate;
        initdsp_tx();
        for (std::int16_t s : tone) putdat(s);
        for (int i = 0; i < half; ++i) putdat(0);
        settxdn();
    }
    rig.m.card->shut_down();
    SF_INFO info;
    std::vector<std::int16_t> got = read_wav(path, info);
    EXPECT_EQ(info.samplerate, rate);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Each transfer: its first block (the lower half as it was), then the tone; the
    // silence only forced the last switch and is not heard.
    std::size_t per = std::size_t(4 * half);
    ASSERT_EQ(got.size(), 2 * per);
    for (int transfer = 0; transfer < 2; ++transfer) {
        std::size_t at = std::size_t(transfer) * per + half;
        for (std::size_t k = 0; k < tone.size(); ++k) ASSERT_EQ(got[at + k], tone[k]) << k;
    }
    for (int i = 0; i < half; ++i) ASSERT_EQ(got[std::size_t(i)], 0);
}

TEST(PlaybackWav, FileIsCompleteEvenWhenTheRunEndsMidTransfer) {
    std::string dir = testing_support::temp_dir(), path = dir + "/tx.wav";
    std::string error;
    auto sink = host::open_playback(path, true, error);
    ASSERT_TRUE(sink) << error;
    Rig rig(machine::Sb16::Config{}, nullptr, std::move(sink));
    rig.buffer_at(0x2A000);
    basesamplerate = rate;
    initdsp_tx();
    for (int i = 0; i < 3 * half; ++i) putdat(1000);
    delay(100); // 100 ms into the third block
    // Without an orderly stop the file still reads whole, header and all.
    SF_INFO info;
    EXPECT_EQ(read_wav(path, info).size(), std::size_t(2 * half));
    rig.m.card->shut_down();
    EXPECT_EQ(read_wav(path, info).size(), std::size_t(2 * half + 1102));
}

TEST(PlaybackWav, UnwritableFileIsRefusedWithAReason) {
    std::string error;
    EXPECT_EQ(host::open_playback("/nonexistent-dir/tx.wav", true, error), nullptr);
    EXPECT_NE(error.find("/nonexistent-dir/tx.wav"), std::string::npos) << error;
}

} // namespace

namespace {

// On the real clock the card runs on the clock's device thread and sbisr arrives there;
// what is played must not change.
TEST(PlaybackRealClock, SameSamplesAsInVirtualTime) {
    machine::Machine &m = testing_support::fresh_machine(machine::Clock::Kind::real);
    auto kept = std::make_unique<sound_rig::KeptOutput>();
    sound_rig::KeptOutput *out = kept.get();
    m.card = std::make_unique<machine::Sb16>(machine::Sb16::Config{}, m, nullptr, std::move(kept));
    m.card->attach();
    sound_rig::reset_driver();
    m.clock.start();
    sound_rig::buffer_at(m, 0x2A000);
    basesamplerate = 11025;
    initdsp_tx();
    for (int i = 0; i < 4096 + 100; ++i) putdat(i + 1);
    settxdn();
    m.clock.stop();
    ASSERT_EQ(out->samples.size(), 8192u);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(out->samples[std::size_t(4096 + i)], i + 1) << i;
}

} // namespace
