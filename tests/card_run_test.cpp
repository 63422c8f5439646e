// The real binary with its card configured from the command line: the start-up probe's
// refusals, the audio ends behind --rx and --tx, and the trace lines the card writes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "platform/host/audio/card_setup.h"
#include "support.h"

using testing_support::read_file;
using testing_support::run_script;
using testing_support::RunResult;
using testing_support::temp_dir;
using testing_support::write_file;

namespace {

const std::string settings = "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4ABC\n1\n0\n";

std::string settled_dir() {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", settings);
    return dir;
}

// One run of the program with a given --card text. An empty message marks a card the run must
// accept, so this table holds passing cards as well as refused ones.
struct Refusal {
    const char *name;
    std::string card;
    std::string message; // on the console (stdout), or empty: the run starts
};

// gtest finds this through the argument's namespace, so it has to stay beside Refusal.
// PrintToStringParamName turns its output into the test's suffix, as in
// Run/CardOption.StartUpProbe/dsp302; names must therefore be unique and hold only letters, digits
// and underscores.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class CardOption : public testing::TestWithParam<Refusal> {};

TEST_P(CardOption, StartUpProbe) {
    const Refusal &r = GetParam();
    std::string dir = settled_dir();
    RunResult run = run_script(dir, "line 7\n", {"--card", r.card, "--tx", "tx.wav"});
    if (r.message.empty()) {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("M U L T I T O N E"), std::string::npos);
    } else {
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        // The whole of stdout is compared, so anything printed before or after the message fails
        // the case.
        EXPECT_EQ(run.out, r.message + "\n");
    }
    // On either exit the tx file is left complete.
    SF_INFO info{};
    // Opening for reading needs a valid header, so a file created but never finished fails here,
    // while a finished one with no audio gives 0 frames.
    SNDFILE *f = sf_open((dir + "/tx.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 0);
    sf_close(f);
}

// The DMA refusal needs both channels absent: no_dma is refused, while eight_bit_only and
// sixteen_bit_only each keep one channel and start.
INSTANTIATE_TEST_SUITE_P(
    Run, CardOption,
    testing::Values(Refusal{"none", "none", "Sound Blaster not detected"},
                    Refusal{"dsp302", "dsp=3.02",
                            "Only Sound Blaster DSP Versions 4.xx (SB16) supported."},
                    Refusal{"irq_none", "irq=none", "IRQ Line not set"},
                    Refusal{"no_dma", "dma=none,hdma=none", "DMA Channel not set"},
                    Refusal{"base_280_irq_10_dma_3_hdma_7", "base=0x280,irq=10,dma=3,hdma=7", ""},
                    Refusal{"eight_bit_only", "dma=0,hdma=none", ""},
                    Refusal{"sixteen_bit_only", "dma=none,hdma=6", ""},
                    Refusal{"dsp413", "dsp=4.13", ""}),
    testing::PrintToStringParamName());

TEST(CardOptionSpec, BadDescriptionsAreRefusedBeforeTheRun) {
    // Status 2 and an empty stdout set these apart from the probe's refusals, which exit with 1
    // and print there.
    for (std::string spec : {"irq=3", "dma=2", "hdma=4", "base=0x221", "dsp=four", "speed=2", "irq"}) {
        RunResult run = run_script(settled_dir(), "line 7\n", {"--card", spec});
        EXPECT_EQ(run.status, 2) << spec;
        EXPECT_EQ(run.out, "") << spec;
        // The error must name the key at fault: "base=0x221" is searched for as "base". For "irq"
        // find gives npos, so substr keeps the whole word.
        EXPECT_NE(run.err.find(spec.substr(0, spec.find('='))), std::string::npos) << run.err;
    }
}

TEST(CardOptionSpec, Parse) {
    machine::Sb16::Config c;
    std::string error;
    ASSERT_TRUE(host::parse_card_spec("base=0x240,irq=none,dma=3,hdma=none,dsp=4.13", c, error));
    EXPECT_TRUE(c.present);
    EXPECT_EQ(c.base, 0x240);
    // An absent IRQ is stored as 0, but an absent DMA channel as -1, since 0 is itself a usable
    // channel (dma=0 above).
    EXPECT_EQ(c.irq, 0);
    EXPECT_EQ(c.dma, 3);
    EXPECT_EQ(c.hdma, -1);
    EXPECT_EQ(c.dsp_major, 4);
    EXPECT_EQ(c.dsp_minor, 13);
    // The same c is passed again on purpose: base must return to 0x220 rather than keep 0x240 from
    // the first call.
    ASSERT_TRUE(host::parse_card_spec("irq=7", c, error));
    EXPECT_EQ(c.base, 0x220); // the rest as on a default card
    EXPECT_EQ(c.irq, 7);
    EXPECT_EQ(c.dma, 1);
    EXPECT_EQ(c.hdma, 5);
    ASSERT_TRUE(host::parse_card_spec("none", c, error));
    EXPECT_FALSE(c.present);
}

// A 1 kHz sine with a peak of 8000. At rate 8000 for 0.5 s that is 4000 samples, 8 to a cycle,
// starting 0, 5657, 8000. A failed ASSERT leaves only this helper, and the calling test carries
// on.
void write_tone(const std::string &path, int rate, double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<std::int16_t> s(std::size_t(rate * seconds));
    for (std::size_t k = 0; k < s.size(); ++k)
        s[k] = std::int16_t(std::lround(8000 * std::sin(2 * M_PI * 1000 * double(k) / rate)));
    sf_writef_short(f, s.data(), sf_count_t(s.size()));
    sf_close(f);
}

std::vector<std::string> events(const std::string &trace) {
    std::vector<std::string> v;
    std::size_t at = 0;
    while (at < trace.size()) {
        std::size_t end = trace.find('\n', at);
        std::string line = trace.substr(at, end - at);
        // Drops the line's first word. Without a space, npos + 1 wraps to 0 and the line is kept
        // whole.
        v.push_back(line.substr(line.find(' ') + 1));
        // A last line without a newline has to end the loop here, because npos + 1 would send the
        // scan back to the start.
        at = end == std::string::npos ? trace.size() : end + 1;
    }
    return v;
}

TEST(CardRun, ScopeReadsTheRxFileToItsEndAndTheTraceTellsEachStep) {
    std::string dir = settled_dir();
    write_tone(dir + "/rx.wav", 8000, 0.5);
    // The script waits for rx-end before pressing Esc, which fixes rx-end ahead of capture-stop in
    // the trace.
    RunResult run = run_script(dir, "line 1\nwait rx-end\nkey Esc\nwait 0.3\nline 7\n",
                               {"--rx", "rx.wav", "--tx", "tx.wav", "--trace", "trace.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> e;
    for (const std::string &line : events(read_file(dir + "/trace.txt")))
        if (line.rfind("graphics", 0) != 0) e.push_back(line);
    // Comparing the full list checks the order and also that no other event, apart from the
    // graphics lines filtered out above, was traced.
    EXPECT_EQ(e, (std::vector<std::string>{"capture-start 5000", "rx-end", "capture-stop",
                                           "lost-halves 0", "exit 0"}));
    // No playback: the tx file is left behind complete and empty.
    SF_INFO info{};
    SNDFILE *f = sf_open((dir + "/tx.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.frames, 0);
    // The tx rate does not follow the rx file, which was written at 8000.
    EXPECT_EQ(info.samplerate, 11025);
    sf_close(f);
}

TEST(CardRun, FilesThatCannotBeUsedAreRefusedBeforeTheRun) {
    std::string dir = settled_dir();
    // The file starts with the right four letters, so looking at those alone would not be enough
    // to refuse it.
    write_file(dir + "/rx.wav", "RIFF but not really");
    RunResult bad_rx = run_script(dir, "line 7\n", {"--rx", "rx.wav"});
    EXPECT_EQ(bad_rx.status, 2);
    EXPECT_NE(bad_rx.err.find("rx.wav"), std::string::npos) << bad_rx.err;
    // No --rx is given here, so the broken rx.wav still in dir cannot be what causes this refusal.
    RunResult bad_tx = run_script(dir, "line 7\n", {"--tx", dir + "/no/such/dir/tx.wav"});
    EXPECT_EQ(bad_tx.status, 2);
    EXPECT_NE(bad_tx.err.find("tx.wav"), std::string::npos) << bad_tx.err;
}

TEST(CardRun, VirtualClockWithDefaultDevicesSaysNothing) {
    RunResult run = run_script(settled_dir(), "line 7\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

} // namespace
