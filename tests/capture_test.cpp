// The capture ring in virtual time: the first block, the reader's steps, lost halves, the
// block refill readadc2, the microphone level and gain control, and a WAV file captured
// sample for sample.
#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "platform/host/audio/card_setup.h"
#include "receive/spectrum.h"
#include "sound_rig.h"

using sound_rig::Rig;
using sound_rig::sample_number;
using sound_rig::samples_ns;

namespace {

constexpr int rate = 5000;
constexpr machine::nanoseconds_t block_ns = 32 * machine::ns_per_second / rate; // 6.4 ms

struct Capture : testing::Test {
    Rig rig;
    void start() {
        rig.buffer_at(0x2A000);
        basesamplerate = rate;
        initdsp_rx();
    }
};

TEST_F(Capture, FirstBlockReadsOldContentsThenWaitsForTheCard) {
    rig.buffer_at(0x2A000);
    for (int i = 0; i < 64; ++i) ip[i] = std::int16_t(-1000 - i); // left by an earlier run
    basesamplerate = rate;
    initdsp_rx();
    machine::nanoseconds_t t0 = rig.now();
    for (int i = 0; i < 32; ++i) EXPECT_EQ(getdat(), -1000 - i);
    EXPECT_EQ(rig.now(), t0); // no wait yet
    // The 33rd waits for the first block and reads the lower half again, now recorded.
    EXPECT_EQ(getdat(), sample_number(0));
    EXPECT_EQ(rig.now(), t0 + block_ns);
    for (int i = 1; i < 32; ++i) EXPECT_EQ(getdat(), sample_number(std::uint64_t(i)));
    EXPECT_EQ(getdat(), sample_number(32)); // the upper half, one block later
    EXPECT_EQ(rig.now(), t0 + 2 * block_ns);
    EXPECT_EQ(ip[64], 0); // capture touches only the 64-sample ring
    setrxdn();
}

struct Step {
    int decim;
    int per_half; // samples per half
};

void PrintTo(const Step &s, std::ostream *os) { *os << "decim " << s.decim; }

class CaptureStep : public testing::TestWithParam<Step> {};

TEST_P(CaptureStep, EachHalfGivesItsShareAndTheNextCallWaits) {
    const Step s = GetParam();
    Rig rig;
    rig.buffer_at(0x2A000);
    decim = std::int16_t(s.decim);
    basesamplerate = rate;
    initdsp_rx();
    machine::nanoseconds_t t0 = rig.now();
    for (int i = 0; i < s.per_half; ++i) getdat(); // the first block's old contents
    EXPECT_EQ(rig.now(), t0);
    for (int half = 0; half < 4; ++half) {
        for (int i = 0; i < s.per_half; ++i) {
            int v = getdat();
            EXPECT_EQ(v, sample_number(std::uint64_t(32 * half + i * s.decim)));
            // Only the first sample of a half waited for it.
            EXPECT_EQ(rig.now(), t0 + (half + 1) * block_ns) << "half " << half << " i " << i;
        }
    }
    setrxdn();
}

INSTANTIATE_TEST_SUITE_P(Decim, CaptureStep,
                         testing::Values(Step{1, 32}, Step{4, 8}, Step{32, 1}),
                         [](const auto &info) { return "decim" + std::to_string(info.param.decim); });

// A step that does not divide the half: the stream stays evenly spaced and never goes back.
TEST_F(Capture, StepThatDoesNotDivideTheHalfCarriesIntoTheNextHalf) {
    for (int d : {3, 5, 7, 20, 31}) {
        Rig fresh;
        fresh.buffer_at(0x2A000);
        decim = std::int16_t(d);
        basesamplerate = rate;
        initdsp_rx();
        // The first block's old contents (zeros): positions 0, d, ... below 32.
        for (int p = 0; p < 32; p += d) EXPECT_EQ(getdat(), 0);
        // Then the card's samples, from position (first p >= 32) - 32 on, every d-th.
        int first = ((32 + d - 1) / d) * d - 32;
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(getdat(), sample_number(std::uint64_t(first + i * d))) << "decim " << d;
        setrxdn();
    }
}

// readadc2 reads whole runs of a half at once where only the system's waits move the card;
// it gives the samples the reader's steps give one by one, at every step and from any
// place in a half, and leaves the reader where they would.
TEST(CaptureRuns, RefillGivesTheSamplesOfSingleSteps) {
    auto samples = [](int d, int skip, bool refill) {
        Rig rig;
        rig.buffer_at(0x2A000);
        decim = std::int16_t(d);
        basesamplerate = rate;
        initdsp_rx();
        for (int i = 0; i < skip; ++i)
            getdat();
        std::vector<int> v;
        if (refill) {
            readadc2(512, 1);
            v.assign(x, x + 512);
        } else {
            for (int i = 0; i < 512; ++i)
                v.push_back(getdat());
        }
        v.push_back(getdat()); // where the reader was left
        setrxdn();
        return v;
    };
    for (int d : {1, 2, 3, 5, 20, 31, 32, 45})
        for (int skip : {0, 1, 17, 40})
            ASSERT_EQ(samples(d, skip, true), samples(d, skip, false))
                << "decim " << d << " after " << skip;
    decim = 1;
}

TEST_F(Capture, HalvesOverwrittenWhileTheSystemWasAwayAreCountedLost) {
    start();
    for (int i = 0; i < 64; ++i) getdat(); // keeps pace: two waits, nothing lost
    EXPECT_EQ(rig.m.card->lost_halves(), 0u);
    delay(30); // 30 ms away: four more blocks end meanwhile
    for (int i = 0; i < 64; ++i) getdat();
    EXPECT_EQ(rig.m.card->lost_halves(), 3u);
    setrxdn();
}

struct Refill {
    int n, arrayfac, fresh;
};

void PrintTo(const Refill &r, std::ostream *os) {
    *os << "n " << r.n << " arrayfac " << r.arrayfac;
}

class CaptureRefill : public testing::TestWithParam<Refill> {};

TEST_P(CaptureRefill, KeepsTheNewestPartAndReadsTheRest) {
    const Refill r = GetParam();
    Rig rig;
    rig.buffer_at(0x2A000);
    basesamplerate = rate;
    initdsp_rx();
    for (int i = 0; i < 32; ++i) getdat(); // past the first block's old contents
    for (int i = 0; i < maxsamples; ++i) x[i] = std::int16_t(-1 - i);
    int next = getdat(); // the stream's next sample tells where readadc2 starts
    readadc2(r.n, r.arrayfac);
    int kept = r.n - r.fresh;
    for (int i = 0; i < kept; ++i) ASSERT_EQ(x[i], -1 - (i + r.fresh)) << i;
    for (int i = 0; i < r.fresh; ++i) ASSERT_EQ(x[kept + i], next + 1 + i) << i;
    for (int i = r.n; i < maxsamples; ++i) ASSERT_EQ(x[i], -1 - i);
    if (r.fresh == 0) {
        EXPECT_EQ(getdat(), next + 1); // nothing was read
    }
    setrxdn();
}

INSTANTIATE_TEST_SUITE_P(Arrayfac, CaptureRefill,
                         testing::Values(Refill{512, 1, 512}, Refill{512, 2, 256},
                                         Refill{512, 3, 128}, Refill{2048, 4, 256},
                                         Refill{512, 0, 0}, Refill{512, 5, 0}),
                         [](const auto &info) {
                             return "n" + std::to_string(info.param.n) + "_arrayfac" +
                                    std::to_string(info.param.arrayfac);
                         });

// Captures n samples after the first block from a card whose input is a constant.
std::vector<int> capture_constant(std::int16_t level, std::uint8_t mic, std::uint8_t agc, int n) {
    Rig rig(machine::Sb16::Config{},
            std::make_unique<sound_rig::KnownSource>([level](std::uint64_t k) {
                return std::int16_t(k & 1 ? level : -level);
            }));
    rig.buffer_at(0x2A000);
    basesamplerate = rate;
    initdsp_rx();
    mixerwrite(0x3A, mic);
    mixerwrite(0x43, agc);
    for (int i = 0; i < 32; ++i) getdat();
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(getdat());
    setrxdn();
    return v;
}

TEST(CaptureLevels, MicrophoneLevelInTwoDecibelSteps) {
    EXPECT_EQ(capture_constant(10000, 0xF8, 1, 2), (std::vector<int>{-10000, 10000}));
    // Level 21 of 31: 20 dB down.
    EXPECT_EQ(capture_constant(10000, 0xA8, 1, 2), (std::vector<int>{-1000, 1000}));
    // Level 28: 6 dB down.
    std::vector<int> v = capture_constant(10000, 0xE0, 1, 2);
    EXPECT_EQ(v[1], std::lround(10000 * std::pow(10.0, -6.0 / 20)));
}

TEST(CaptureLevels, AutomaticGainControlBringsQuietInputUp) {
    std::vector<int> quiet = capture_constant(200, 0xF8, 0, 5000);
    EXPECT_EQ(std::abs(quiet.back()), 2000); // at most +20 dB
    std::vector<int> loud = capture_constant(30000, 0xF8, 0, 5000);
    EXPECT_NEAR(std::abs(loud.back()), 8192, 80); // held near its target
}

// The level's gain as the mixer defines it, and the card's rounding: half away from zero.
double level_gain(int reg) {
    return std::pow(10.0, ((reg >> 3) - 31) * 2.0 / 20.0);
}
std::int16_t rounded(double v) {
    return std::int16_t(std::clamp(std::lround(v), -32768L, 32767L));
}

// Every 16-bit value through each microphone level, the gain control off: the product
// rounded as lround rounds it, ties and the clip at full scale included.
TEST(CaptureLevels, EveryValueAtEveryLevelRoundsLikeTheFormula) {
    for (int level : {0, 1, 13, 21, 28, 30, 31}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto mic = std::uint8_t(level << 3 | 5); // the low bits mean nothing
        Rig rig(machine::Sb16::Config{},
                std::make_unique<sound_rig::KnownSource>(
                    [](std::uint64_t k) { return std::int16_t(std::uint16_t(k)); }));
        rig.buffer_at(0x2A000);
        basesamplerate = rate;
        initdsp_rx();
        mixerwrite(0x3A, mic);
        mixerwrite(0x43, 1);
        for (int i = 0; i < 32; ++i)
            getdat();
        for (std::uint32_t k = 0; k < 0x10000; ++k) {
            double want = double(std::int16_t(std::uint16_t(k))) * level_gain(mic);
            ASSERT_EQ(getdat(), rounded(want)) << k;
        }
        setrxdn();
    }
}

// The gain control is a recurrence from sample to sample: loud, quiet and silent stretches
// give the same samples as the follower worked out one sample at a time, at a level below
// full as well.
TEST(CaptureLevels, GainControlFollowsTheInputSampleBySample) {
    auto input = [](std::uint64_t k) {
        double a = k < 3000 ? 20000 : k < 9000 ? 150 : k < 9500 ? 0 : 9000;
        return std::int16_t(std::lround(a * std::sin(0.37 * double(k))));
    };
    for (std::uint8_t mic : {std::uint8_t(0xF8), std::uint8_t(0xB0)}) {
        SCOPED_TRACE("mic " + std::to_string(mic));
        Rig rig(machine::Sb16::Config{}, std::make_unique<sound_rig::KnownSource>(input));
        rig.buffer_at(0x2A000);
        basesamplerate = rate;
        initdsp_rx();
        mixerwrite(0x3A, mic);
        mixerwrite(0x43, 0);
        for (int i = 0; i < 32; ++i)
            getdat();
        const auto attack = float(1.0 - std::exp(-1.0 / (0.005 * rate)));
        const auto release = float(1.0 - std::exp(-1.0 / (0.5 * rate)));
        float envelope = 0;
        for (std::uint64_t k = 0; k < 12000; ++k) {
            std::int16_t in = input(k);
            float magnitude = std::fabs(float(in));
            envelope += (magnitude - envelope) * (magnitude > envelope ? attack : release);
            float gain = envelope > 0 ? 8192.0f / envelope : 10.0f;
            double v = double(in) * std::clamp(gain, 0.1f, 10.0f);
            ASSERT_EQ(getdat(), rounded(v * level_gain(mic))) << k;
        }
        setrxdn();
    }
}

// A real WAV file through the card and getdat.
std::string write_wav(const std::string &path, int file_rate, int channels,
                      const std::vector<std::int16_t> &frames) {
    SF_INFO info{};
    info.samplerate = file_rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    sf_writef_short(f, frames.data(), sf_count_t(frames.size() / std::size_t(channels)));
    sf_close(f);
    return path;
}

TEST(CaptureWav, FileAtTheCardsRateIsCapturedSampleForSampleThenSilence) {
    std::string dir = testing_support::temp_dir();
    std::vector<std::int16_t> tone(3000);
    for (std::size_t k = 0; k < tone.size(); ++k)
        tone[k] = std::int16_t(std::lround(12000 * std::sin(6.2831852 * 875.0 * double(k) / rate)));
    std::string error;
    auto source = host::open_capture(write_wav(dir + "/rx.wav", rate, 1, tone), "", true, error);
    ASSERT_TRUE(source) << error;
    Rig rig(machine::Sb16::Config{}, std::move(source));
    rig.buffer_at(0x2A000);
    basesamplerate = rate;
    initdsp_rx();
    for (int i = 0; i < 32; ++i) getdat();
    for (std::size_t k = 0; k < 2900; ++k) ASSERT_EQ(getdat(), tone[k]) << k;
    EXPECT_FALSE(rig.m.card->capture_ended());
    for (std::size_t k = 2900; k < tone.size(); ++k) ASSERT_EQ(getdat(), tone[k]) << k;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(getdat(), 0);
    EXPECT_TRUE(rig.m.card->capture_ended());
    setrxdn();
}

// Goertzel power of one frequency, as an amplitude.
double amplitude_at(const std::vector<int> &s, double f, int fs) {
    double w = 2 * M_PI * f / fs, c = 2 * std::cos(w), a = 0, b = 0;
    for (int v : s) {
        double t = v + c * a - b;
        b = a;
        a = t;
    }
    double power = a * a + b * b - c * a * b;
    return 2 * std::sqrt(power) / double(s.size());
}

TEST(CaptureWav, StereoFileAtAnotherRateIsMixedAndConverted) {
    std::string dir = testing_support::temp_dir();
    const int file_rate = 44100;
    std::vector<std::int16_t> frames;
    for (int k = 0; k < file_rate; ++k) {
        double t = double(k) / file_rate;
        frames.push_back(std::int16_t(std::lround(16000 * std::sin(2 * M_PI * 900 * t))));
        frames.push_back(std::int16_t(std::lround(16000 * std::sin(2 * M_PI * 900 * t))));
    }
    std::string error;
    auto source = host::open_capture(write_wav(dir + "/rx.wav", file_rate, 2, frames), "", true, error);
    ASSERT_TRUE(source) << error;
    Rig rig(machine::Sb16::Config{}, std::move(source));
    rig.buffer_at(0x2A000);
    basesamplerate = rate;
    initdsp_rx();
    for (int i = 0; i < 32 + 500; ++i) getdat(); // past the converter's start
    std::vector<int> s;
    for (int i = 0; i < 4000; ++i) s.push_back(getdat());
    EXPECT_NEAR(amplitude_at(s, 900, rate), 16000, 400);
    EXPECT_LT(amplitude_at(s, 1300, rate), 100);
    // One second of file gives one second at the card's rate, then the file ends.
    for (int i = 0; i < 600; ++i) getdat();
    EXPECT_TRUE(rig.m.card->capture_ended());
    setrxdn();
}

// A float file may hold anything: beyond full scale is clipped, and a value that is no
// number (as a damaged file gives) is silence, not a sample the conversion makes up.
TEST(CaptureWav, FloatFileIsClippedAndItsNansAreSilence) {
    std::string path = testing_support::temp_dir() + "/rx.wav";
    const float nan = std::nanf(""), inf = INFINITY;
    const std::vector<float> file = {0.5f, nan, 2.0f, -3.0f, -nan, inf, -inf, -0.25f};
    const std::vector<std::int16_t> want = {16384, 0, 32767, -32768, 0, 32767, -32768, -8192};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, file.data(), sf_count_t(file.size()));
    sf_close(f);
    std::string error;
    auto source = host::open_capture(path, "", true, error);
    ASSERT_TRUE(source) << error;
    source->start(rate);
    std::vector<std::int16_t> got(want.size());
    source->read(got.data(), got.size());
    EXPECT_EQ(got, want);
}

// Any channel count and 16-bit or float data: each sample is the mean of the frame's
// channels as libsndfile reads them in -1..1, rounded to the nearest (ties to even), so
// odd sums of two channels and means of three fall where that says.
TEST(CaptureWav, ChannelsAreMixedAsTheMeanOfTheirFloats) {
    for (int format : {SF_FORMAT_PCM_16, SF_FORMAT_FLOAT}) {
        for (int channels : {1, 2, 3, 4, 6, 8}) {
            SCOPED_TRACE("format " + std::to_string(format) + ", channels " +
                         std::to_string(channels));
            std::string path = testing_support::temp_dir() + "/rx.wav";
            const std::size_t frames = 9000; // more than one of the capture's reads
            std::vector<std::int16_t> shorts(frames * std::size_t(channels));
            for (std::size_t i = 0; i < shorts.size(); ++i)
                shorts[i] = std::int16_t(std::uint16_t(i * 2654435761u >> 7));
            SF_INFO info{};
            info.samplerate = rate;
            info.channels = channels;
            info.format = SF_FORMAT_WAV | format;
            SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
            ASSERT_NE(f, nullptr);
            sf_writef_short(f, shorts.data(), sf_count_t(frames));
            sf_close(f);
            // What the mean of the floats says, from libsndfile's own floats.
            info = SF_INFO{};
            f = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(f, nullptr);
            std::vector<float> floats(shorts.size());
            ASSERT_EQ(sf_readf_float(f, floats.data(), sf_count_t(frames)), sf_count_t(frames));
            sf_close(f);
            std::vector<std::int16_t> want(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += floats[i * std::size_t(channels) + std::size_t(c)];
                want[i] = std::int16_t(std::clamp(std::nearbyint(sum / float(channels) * 32768.0f),
                                                  -32768.0f, 32767.0f));
            }
            std::string error;
            auto source = host::open_capture(path, "", true, error);
            ASSERT_TRUE(source) << error;
            source->start(rate);
            std::vector<std::int16_t> got(frames);
            for (std::size_t at = 0; at < frames; at += 32)
                source->read(got.data() + at, std::min<std::size_t>(32, frames - at));
            EXPECT_EQ(got, want);
            EXPECT_FALSE(source->ended()); // not until a read finds nothing more
            std::vector<std::int16_t> after(32, 1);
            source->read(after.data(), after.size());
            EXPECT_EQ(after, std::vector<std::int16_t>(32, 0));
            EXPECT_TRUE(source->ended());
        }
    }
}

// A converted file read in pieces of any size: the same samples, and the end comes with
// the first read that wants more than is left (then silence), never before.
TEST(CaptureWav, ConvertedFileGivesTheSameSamplesAndEndInReadsOfAnySize) {
    std::vector<std::int16_t> frames;
    for (int k = 0; k < 2 * 44100 / 3; ++k) {
        auto v = std::int16_t(std::lround(12000 * std::sin(0.05 * k)));
        frames.push_back(v);
        frames.push_back(std::int16_t(-v / 3));
    }
    std::string path = write_wav(testing_support::temp_dir() + "/rx.wav", 44100, 2, frames);
    struct Run {
        std::vector<std::int16_t> samples; // up to the read that ended the input
        std::size_t reads = 0;             // reads until ended() was true
    };
    auto run = [&](std::size_t piece) {
        std::string error;
        auto source = host::open_capture(path, "", true, error);
        EXPECT_TRUE(source) << error;
        Run r;
        if (!source) return r;
        source->start(rate);
        std::vector<std::int16_t> got(piece);
        while (!source->ended() && r.reads < 100000) {
            source->read(got.data(), piece);
            r.samples.insert(r.samples.end(), got.begin(), got.end());
            ++r.reads;
        }
        source->read(got.data(), piece);
        EXPECT_EQ(got, std::vector<std::int16_t>(piece, 0)) << "after the end, read " << piece;
        return r;
    };
    const Run one = run(1);
    const std::size_t length = one.reads - 1; // the samples the conversion gives
    ASSERT_GT(length, std::size_t(3000));
    for (std::size_t piece :
         {std::size_t(32), std::size_t(7), std::size_t(4096), length, std::size_t(5000)}) {
        SCOPED_TRACE("reads of " + std::to_string(piece));
        const Run r = run(piece);
        EXPECT_EQ(r.reads, length / piece + 1);
        ASSERT_GE(r.samples.size(), length);
        EXPECT_TRUE(
            std::equal(one.samples.begin(), one.samples.begin() + long(length), r.samples.begin()));
        EXPECT_TRUE(std::all_of(r.samples.begin() + long(length), r.samples.end(),
                                [](std::int16_t v) { return v == 0; }));
    }
}

TEST(CaptureWav, UnreadableFileIsRefusedWithAReason) {
    std::string dir = testing_support::temp_dir();
    testing_support::write_file(dir + "/bad.wav", "not audio at all");
    std::string error;
    EXPECT_EQ(host::open_capture(dir + "/bad.wav", "", true, error), nullptr);
    EXPECT_NE(error.find("bad.wav"), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(host::open_capture(dir + "/missing.wav", "", false, error), nullptr);
    EXPECT_NE(error.find("missing.wav"), std::string::npos) << error;
}

} // namespace

namespace {

// The reader never sees a sample twice or out of order (a busy host may make it skip).
TEST(CaptureRealClock, StreamOnlyMovesForward) {
    machine::Machine &m = testing_support::fresh_machine(machine::Clock::Kind::real);
    auto source = std::make_unique<sound_rig::KnownSource>(sample_number);
    m.card = std::make_unique<machine::Sb16>(machine::Sb16::Config{}, m, std::move(source), nullptr);
    m.card->attach();
    sound_rig::reset_driver();
    m.clock.start();
    sound_rig::buffer_at(m, 0x2A000);
    basesamplerate = rate;
    initdsp_rx();
    for (int i = 0; i < 32; ++i) getdat();
    int last = getdat();
    for (int i = 1; i < 500; ++i) { // 0.1 s of input
        int s = getdat();
        ASSERT_GT(s, last) << i;
        last = s;
    }
    setrxdn();
    m.clock.stop();
}

} // namespace
