// Golden outputs: whole runs of the program on the virtual clock whose saved picture,
// transmitted sound and trace must stay the same to the last bit. They were recorded once
// from a known-good build; making the program faster must not change a single byte of what
// it shows, sends or reports. A failure prints the new digests, which are only to be copied
// here when a change of the output was meant.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "receive_support.h"
#include "support.h"

using namespace receive_support;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::run_script;
using testing_support::temp_dir;
using testing_support::write_file;

namespace {

// Runs the sha256sum command on the file and keeps the first 64 characters of its output, the
// 256-bit digest in hex; the file name printed after it is cut off. A missing file or a failed
// command gives a text in parentheses, which can equal no digest, so the comparison fails and
// shows the reason. The path stands between single quotes in a shell command, so it must not
// contain one itself.
std::string sha256(const std::string &path) {
    if (!testing_support::file_exists(path)) return "(missing)";
    int status = 0;
    std::string out = run_command("sha256sum '" + path + "'", {}, status);
    return status == 0 ? out.substr(0, 64) : "(sha256sum failed)";
}

// Noise from a fixed generator with two steady tones, frames of `channels` samples.
std::vector<std::int16_t> noise(int rate, double seconds, int channels = 1) {
    // The seed starts at 1 on every call, so equal arguments give equal samples; the digests below
    // depend on that. The result holds frames times channels values, interleaved.
    std::vector<std::int16_t> s;
    unsigned seed = 1;
    auto frames = std::size_t(seconds * rate);
    for (std::size_t t = 0; t < frames; t++) {
        // The tone is computed once per frame and shared by the channels, while the generator
        // steps once per sample. Two channels therefore carry the same tones under different
        // noise, and their mean differs from either one.
        double tone = 4000 * std::sin(2 * M_PI * 900 * double(t) / rate) +
                      3000 * std::sin(2 * M_PI * 1500 * double(t) / rate);
        for (int c = 0; c < channels; c++) {
            // Unsigned arithmetic wraps around, which the generator relies on; a signed seed would
            // overflow. From 1 the first step gives 1103527590, whose bits from 16 up are 16838;
            // less 16384 that is 454, or about 13.9 after scaling. The tone is 0 at t = 0, so the
            // first sample is 13.
            seed = seed * 1103515245u + 12345u;
            double n = double(int(seed >> 16 & 0x7FFF) - 16384) / 16384.0 * 500;
            // Tones and noise together stay within 4000 + 3000 + 500 = 7500, so the cast truncates
            // the fraction but cannot overflow.
            s.push_back(std::int16_t(tone + n));
        }
    }
    return s;
}

// Seven tones keyed on and off in a fixed pattern, like a line of MT-Hell text.
std::vector<std::int16_t> keyed_tones(int rate, double seconds) {
    std::vector<std::int16_t> s(std::size_t(seconds * rate));
    // A tenth of a second, rounded down: 1102 samples at 11025 Hz. The rate must be at least 10,
    // or the remainder below would divide by zero.
    const int column = rate / 10;
    unsigned pattern = 0x5A;
    for (std::size_t t = 0; t < s.size(); t++) {
        // The pattern steps before its first use, at t = 0: 0x5A is 90, 90 * 37 + 11 = 3341, and
        // its low seven bits are 13. Bits 0, 2 and 3 are set, so the first column sounds 875, 925
        // and 950 Hz. The step runs through all 128 patterns before repeating, so the 81 columns
        // begun in 8 seconds at 11025 Hz all differ.
        if (t % column == 0) pattern = (pattern * 37 + 11) & 0x7F;
        double sum = 0;
        for (int j = 0; j < 7; j++)
            if (pattern >> j & 1) sum += std::sin(2 * M_PI * (875 + 25 * j) * double(t) / rate);
        // Seven tones at full strength reach at most 21000, which fits 16 bits.
        s[t] = std::int16_t(sum * 3000);
    }
    return s;
}

// The wait comes before the keys, so that they act after the input has run out and not partway
// through it.
const char *receive_script = "line 2\nwait rx-end\nkey F10\nkey Esc\nline 7\n";

struct Digests {
    std::string picture, trace;
};

// Writes the settings where the program looks for them, runs the script with the given input
// options plus a trace, and hashes the two files left in dir. The status check is an EXPECT
// because a fatal assertion cannot be used in a function that returns a value; after a failed run
// the digests are still compared.
Digests receive(const std::string &dir, const Settings &s, const std::vector<std::string> &rx) {
    write_file(dir + "/DEFAULT.TXT", s.text());
    std::vector<std::string> args = rx;
    args.insert(args.end(), {"--trace", "trace.txt"});
    auto run = run_script(dir, receive_script, args);
    EXPECT_EQ(run.status, 0) << run.err;
    return {sha256(dir + "/FS0.PIX"), sha256(dir + "/trace.txt")};
}

TEST(GoldenOutputs, TenMinutesOfNoiseAt5000Hz) {
    std::string dir = temp_dir();
    ASSERT_TRUE(write_wav(dir + "/rx.wav", 5000, noise(5000, 600)));
    Settings s;
    s.lg = 1;
    s.windowtype = 3;
    Digests d = receive(dir, s, {"--rx", "rx.wav"});
    EXPECT_EQ(d.picture, "a94a8df9e22000cb05cae42ad54b50b57c44e571463f47ae0144e21b6c8c1045");
    EXPECT_EQ(d.trace, "adac146a9fce8fe607f23568ca5abeeb4255e707c39a2031239f5e20e6d6e440");
}

// A stereo file at 44.1 kHz goes through the mixer and the rate converter.
TEST(GoldenOutputs, StereoAt44100Hz) {
    std::string dir = temp_dir();
    ASSERT_TRUE(write_wav(dir + "/rx.wav", 44100, noise(44100, 60, 2), 2));
    Settings s = reading_settings();
    Digests d = receive(dir, s, {"--rx", "rx.wav"});
    EXPECT_EQ(d.picture, "112f991146436af257f84885e4d28bd4bb6f05cf6744b88255a0de0a9ac42bb3");
    EXPECT_EQ(d.trace, "86fb9e806351a8430f4a4fe0a34a3e6307583fbab81c872b45e0a652afc42fe8");
}

// Raw samples with no header, read as a stream at 12 kHz in two channels.
TEST(GoldenOutputs, RawStreamAt12000Hz) {
    std::string dir = temp_dir();
    auto frames = noise(12000, 60, 2);
    // The length is passed explicitly, as samples contain zero bytes that would otherwise end the
    // string. The bytes are in the host's order, and the file says nothing of its rate or
    // channels: 12000:2 below must match the arguments given to noise.
    write_file(dir + "/rx.raw",
               std::string(reinterpret_cast<const char *>(frames.data()), frames.size() * 2));
    Settings s = reading_settings();
    Digests d = receive(dir, s, {"--rx", "rx.raw", "--rx-rate", "12000:2"});
    EXPECT_EQ(d.picture, "56d625f18042677732b02d62c583ea4fee9865c43ee7233230ebc7b7f2f3c0b0");
    // The same trace digest as for the stereo file at 44.1 kHz; only the pictures differ.
    EXPECT_EQ(d.trace, "86fb9e806351a8430f4a4fe0a34a3e6307583fbab81c872b45e0a652afc42fe8");
}

struct Analysis {
    int windowtype, arrayfac, lg, nsamples, decim;
    const char *picture, *trace;
};

// GoogleTest finds this by its name and the parameter's type, and prints a failing case as its
// settings instead of the raw bytes of the struct.
void PrintTo(const Analysis &a, std::ostream *os) {
    *os << "window " << a.windowtype << ", overlap " << a.arrayfac << ", law " << a.lg << ", N "
        << a.nsamples << ", rate / " << a.decim;
}

class GoldenAnalysis : public ::testing::TestWithParam<Analysis> {};

// Keyed tones through every window and every overlap, both laws, several block lengths
// and the halved rate.
TEST_P(GoldenAnalysis, PictureAndTrace) {
    const Analysis &a = GetParam();
    std::string dir = temp_dir();
    ASSERT_TRUE(write_wav(dir + "/rx.wav", 11025, keyed_tones(11025, 8)));
    Settings s = reading_settings();
    s.windowtype = a.windowtype;
    s.arrayfac = a.arrayfac;
    s.lg = a.lg;
    s.nsamples = a.nsamples;
    s.decim = a.decim;
    s.slope = 0.01;
    Digests d = receive(dir, s, {"--rx", "rx.wav"});
    // Neither check is fatal, so one run prints both new digests.
    EXPECT_EQ(d.picture, a.picture);
    EXPECT_EQ(d.trace, a.trace);
}

// The first twelve rows pair each of the three windows with each of the four overlaps at 512
// samples; the last four vary the block length, one of them with the rate halved. Among the
// twelve, rows of equal overlap share a trace digest whatever their window and law, while every
// picture differs.
INSTANTIATE_TEST_SUITE_P(
    Runs, GoldenAnalysis,
    ::testing::Values(
        Analysis{1, 1, 1, 512, 1,
                 "11db9a0e23ec3704686616006e7139c99b24bd5c9031ac3d4b634dd4d9239728",
                 "61a99377f8c811b42428bb097b60022ea8ec07036674443f2694398f2705c1b8"},
        Analysis{1, 2, 1, 512, 1,
                 "c8611ed262af6c843f4856ab1caca28e4a4ef6e194955784ba4c74491966ea7d",
                 "fd35a948fbaa27e450342cd169312afc5694d7d3e8bc1b56d09f55f8ee848cad"},
        Analysis{1, 3, 0, 512, 1,
                 "77faf1ece509315a68733cd5a7c7bbd48fe5f11ce10f4f4c21dd230cd47b4a33",
                 "a0ce4ec766eeb6ad56e78ad7785855fb3868ee827336948f61efe17ef005f1e9"},
        Analysis{1, 4, 0, 512, 1,
                 "4ad3a33d71e596cbc590652231e88e317c62c5ad9b84a9366561fb1de1baa114",
                 "3df6d928a1645e856dfd47c24daee7439f0dfacf7b77cc514bcf8966e6da4776"},
        Analysis{2, 1, 0, 512, 1,
                 "1a302bf264c236e2c69e153568fbd90cba80952ad76b217237cdf2ca7892d4f3",
                 "61a99377f8c811b42428bb097b60022ea8ec07036674443f2694398f2705c1b8"},
        Analysis{2, 2, 1, 512, 1,
                 "8996c5674a24c4f543b26887071aea7c3d7289ebbb99fcfe68160180c45d4dda",
                 "fd35a948fbaa27e450342cd169312afc5694d7d3e8bc1b56d09f55f8ee848cad"},
        Analysis{2, 3, 1, 512, 1,
                 "2edda4c257eac26a222440c6000b23716ba16f1b280dc68503e80776414bc5b4",
                 "a0ce4ec766eeb6ad56e78ad7785855fb3868ee827336948f61efe17ef005f1e9"},
        Analysis{2, 4, 0, 512, 1,
                 "396d9029342c7a5f70f755086a5c81a9f1093d3ff6a2aba0920af65997a0dfd8",
                 "3df6d928a1645e856dfd47c24daee7439f0dfacf7b77cc514bcf8966e6da4776"},
        Analysis{3, 1, 1, 512, 1,
                 "455b51a62f9418ddbd28cb09782d2d2cbd868a3f05cf77118c071ea358bc3fd2",
                 "61a99377f8c811b42428bb097b60022ea8ec07036674443f2694398f2705c1b8"},
        Analysis{3, 2, 0, 512, 1,
                 "f5e86aeaf946f6c0954b118ef840fbc8f926cd2bd50b3ccbfbfc24ef1ab18d74",
                 "fd35a948fbaa27e450342cd169312afc5694d7d3e8bc1b56d09f55f8ee848cad"},
        Analysis{3, 3, 1, 512, 1,
                 "e02e6dcc3bd885431a975afa955ad22e4ed6e8c1d2818480eb06289b8e5cd6a1",
                 "a0ce4ec766eeb6ad56e78ad7785855fb3868ee827336948f61efe17ef005f1e9"},
        Analysis{3, 4, 1, 512, 1,
                 "0f4172bbcb02e3448de110cc236a10a9268cb5ef3c46f346d0cad5f272053a7b",
                 "3df6d928a1645e856dfd47c24daee7439f0dfacf7b77cc514bcf8966e6da4776"},
        Analysis{3, 2, 1, 32, 1, "4d7425f524b81285d92ce2e7bb28c33dc5fbe55bdd2f2ec1d9fc7cf74c29887e",
                 "95f2c0b4d4a61639471c45a04c823f429df1e4fbff28f525b28ed7eab19a6477"},
        Analysis{2, 2, 1, 128, 1,
                 "457ca3e3491e19d9f6696d76cec8395e79b02b58ec89e0960f801df41e13b47d",
                 "3df6d928a1645e856dfd47c24daee7439f0dfacf7b77cc514bcf8966e6da4776"},
        Analysis{3, 1, 1, 2048, 1,
                 "82f37c04a175597ef87db0b77bedbae965b8f69de654a58f32dd554d6b2f1e35",
                 "92da701710d67c27e5e3633b6d460813083d84c54234db50162f14a0bffb30ba"},
        Analysis{2, 2, 1, 1024, 2,
                 "903bf15e0f3e8651dfffe388bcee71956828bf03fdb4ae2a309b6b3dd8e9165b",
                 "503bf4809c4eb1cb301f27e188b5af8f0846d0f96d3032556eb0497259d484e7"}));

// A transmission: MT-Hell typed on the fast screen, then the CW identification, into a
// WAV file.
TEST(GoldenOutputs, Transmission) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", Settings{}.text());
    // The script belongs to the recorded result: another text, wait or order of lines may change
    // the sound and the trace, and then calls for new digests.
    auto run = run_script(dir, "line 5\ntext cq de g4xyz k\nwait 14\nkey Esc\nline 4\nline 7\n",
                          {"--tx", "tx.wav", "--trace", "trace.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The digest covers the whole WAV file, so a change in its header fails here just as a changed
    // sample does.
    EXPECT_EQ(sha256(dir + "/tx.wav"),
              "8639fab9f4c7c6ae98dc0eead52d356edbf71d901fadc02b2f5539e08a9b8ccb");
    EXPECT_EQ(sha256(dir + "/trace.txt"),
              "2f8ade0bef92ae8885f0b0bc01ea62b282f2618271d426a4032fe46ac809a6b2");
}

} // namespace
