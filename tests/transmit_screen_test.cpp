// The MT-Hell transmit screen, run as a user runs it: the real binary, headless, in
// virtual time, driven by key scripts. The WAV it plays is read back column by column
// with one Goertzel filter per font row, and the glyphs found are looked up in the font.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "support.h"
#include "transmit/mthell.h"

namespace {

using testing_support::read_file;
using testing_support::run_script;
using testing_support::temp_dir;
using testing_support::write_file;

constexpr int rate_hz = 11025;
constexpr std::size_t first_block = 4096; // the card plays the ring's old lower half first

const char *defaults = "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4ABC\n1\n0\n";

std::vector<std::int16_t> read_wav(const std::string &path, int &file_rate) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<std::int16_t> samples(std::size_t(info.frames) * std::size_t(info.channels));
    sf_read_short(f, samples.data(), sf_count_t(samples.size()));
    sf_close(f);
    file_rate = info.samplerate;
    return samples;
}

using testing_support::goertzel;

struct Speed {
    std::size_t columns; // samples per column
    double step_hz;      // between rows
};
constexpr Speed fast{1102, 25}, slow{11025, 5};

struct Glyph {
    char ch;           // '#' for a column pattern the font does not have
    std::size_t start; // first sounding sample
    std::size_t end;   // one past its last column
};

// Reads glyph after glyph from sample `from` on. A glyph starts at a sounding sample after
// silence and ends at its first silent column; each column's rows are the tones carrying
// a tenth or more of the strongest tone's energy in that column's middle.
std::vector<Glyph> decode(const std::vector<std::int16_t> &s, std::size_t from, Speed sp) {
    std::vector<Glyph> out;
    std::size_t i = from, S = sp.columns, margin = S / 10;
    for (;;) {
        while (i < s.size() && s[i] == 0)
            ++i;
        if (i + S > s.size()) break;
        std::size_t start = i;
        std::vector<int> cols;
        for (std::size_t k = 0;; ++k) {
            std::size_t a = start + k * S + margin, n = S - 2 * margin;
            if (a + n > s.size()) break;
            bool silent = true;
            for (std::size_t t = a; t < a + n && silent; ++t)
                silent = s[t] == 0;
            if (silent) break;
            double p[7], top = 0;
            for (int j = 1; j <= 7; ++j)
                top = std::max(top, p[j - 1] = goertzel(s, a, n, 850 + j * sp.step_hz));
            int bits = 0;
            for (int j = 1; j <= 7; ++j)
                if (p[j - 1] > 0.1 * top) bits |= 1 << (j - 1);
            cols.push_back(bits);
        }
        if (cols.empty()) {
            ++i;
            continue;
        }
        char ch = '#';
        for (int g = 0; g < nlets; ++g) {
            std::vector<int> want(lets[g].el, lets[g].el + lets[g].nel);
            while (!want.empty() && want.back() == 0)
                want.pop_back();
            if (want == cols) ch = vocab[g];
        }
        out.push_back({ch, start, start + cols.size() * S});
        i = start + cols.size() * S;
    }
    return out;
}

// The glyphs as text; a silence of five or more columns between two of them is a space.
std::string text_of(const std::vector<Glyph> &g, Speed sp) {
    std::string t;
    for (std::size_t k = 0; k < g.size(); ++k) {
        if (k > 0 && g[k].start - g[k - 1].end >= 5 * sp.columns) t += ' ';
        t += g[k].ch;
    }
    return t;
}

std::string row_of(const std::string &screen, int row) {
    std::istringstream in(screen);
    std::string line;
    for (int r = 1; r <= row && std::getline(in, line); ++r)
        if (r == row) return line;
    return "";
}

struct Session {
    std::string dir;
    testing_support::RunResult run;
    std::vector<std::int16_t> wav;
    int wav_rate = 0;

    bool left_normally() const {
        return run.out.find("Screen returned to normal\n") != std::string::npos;
    }
    std::string snap(const std::string &name) const { return read_file(dir + "/" + name + ".txt"); }
    std::vector<Glyph> glyphs(Speed sp = fast) const {
        return wav.size() > first_block ? decode(wav, first_block, sp) : std::vector<Glyph>{};
    }
    std::string sent(Speed sp = fast) const { return text_of(glyphs(sp), sp); }
};

Session transmit(const std::string &script) {
    Session s;
    s.dir = temp_dir();
    write_file(s.dir + "/DEFAULT.TXT", defaults);
    s.run = run_script(s.dir, script, {"--tx", "out.wav"});
    s.wav = read_wav(s.dir + "/out.wav", s.wav_rate);
    return s;
}

} // namespace

TEST(TransmitScreen, ShowsTheScreenAndSendsTypedTextInUpperCase) {
    Session s = transmit("line 5\n"
                         "snap idle\n"
                         "text cq de g4abc\n"
                         "snap typed\n"
                         "wait 20\n"
                         "snap done\n"
                         "key Esc\n"
                         "line 7\n");
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    std::string idle = s.snap("idle");
    EXPECT_EQ(row_of(idle, 1), std::string(19, ' ') + "M T H E L L    T R A N S M I S S I O N");
    EXPECT_EQ(row_of(idle, 2), "<ESC> to return to Main Menu");
    EXPECT_EQ(row_of(idle, 3), "<backspace> to correct errors (but be quick!)");
    EXPECT_EQ(row_of(idle, 4), "F3 to go into Tune up mode");
    EXPECT_EQ(row_of(idle, 10), "Master Gain = -10dB"); // from the start-up level 0xD0
    EXPECT_EQ(row_of(s.snap("typed"), 20), " cq de g4abc");
    EXPECT_EQ(row_of(s.snap("done"), 20), "");
    EXPECT_TRUE(s.left_normally());

    EXPECT_EQ(s.wav_rate, rate_hz);
    EXPECT_EQ(s.sent(), "CQ DE G4ABC");
}

// The typing line is a window of 78 cells on row 20, columns 2 to 79, white on cyan; the
// screen runs in process here so that the cells' colours can be read.
TEST(TransmitScreenInProcess, TypingLineIsWhiteOnCyan) {
    struct TypeThenLook : machine::KeyFeeder {
        int step = 0;
        std::vector<std::uint16_t> row20;
        void at_wait_point() override {
            auto &m = machine::pc();
            if (step == 0) {
                m.keyboard.push_script('x');
                step = 1;
            } else if (step == 1 && m.keyboard.empty()) {
                auto &cells = m.vga.cells;
                row20.assign(cells.begin() + 19 * 80, cells.begin() + 20 * 80);
                m.keyboard.push_script(0x011B);
                step = 2;
            }
        }
        bool exhausted() const override { return step == 2; }
    } feeder;
    testing_support::PlaybackFixture card;
    card.start();
    initrcos();
    machine::pc().feeder = &feeder;
    mthell(1);
    machine::pc().feeder = nullptr;

    ASSERT_EQ(feeder.row20.size(), 80u);
    constexpr std::uint16_t white_on_cyan = 0x3F00;
    EXPECT_EQ(feeder.row20[1], white_on_cyan | 'x');
    for (int c = 2; c <= 78; ++c)
        EXPECT_EQ(feeder.row20[c], white_on_cyan | ' ') << c;
    EXPECT_NE(feeder.row20[0] & 0xFF00, white_on_cyan);
    EXPECT_NE(feeder.row20[79] & 0xFF00, white_on_cyan);
    // Back to the whole screen in light grey on black, playback stopped.
    std::string top;
    for (int c = 0; c < 25; ++c)
        top += char(machine::pc().vga.cells[c] & 0xFF);
    EXPECT_EQ(top, "Screen returned to normal");
    EXPECT_EQ(machine::pc().vga.cells[0] >> 8, 0x07);
}

TEST(TransmitScreen, PendingTextLeavesTheLineOneCharacterAtATime) {
    std::string script = "line 5\ntext cq\n";
    for (int k = 0; k < 12; ++k)
        script += "snap s" + std::to_string(k) + "\nwait 0.2\n";
    script += "key Esc\nline 7\n";
    Session s = transmit(script);
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    std::vector<std::string> seen;
    for (int k = 0; k < 12; ++k) {
        std::string line = row_of(s.snap("s" + std::to_string(k)), 20);
        if (seen.empty() || seen.back() != line) seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{" cq", " q", ""}));
    EXPECT_EQ(s.sent(), "CQ");
}

TEST(TransmitScreen, BackspaceTakesBackOnlyWhatIsStillPending) {
    // B is still on the line while A is sent: it is taken back. Keys after a Backspace
    // wait for the next pass, so a blank column comes before the C.
    Session s = transmit("line 5\ntext ab\nkey Backspace c\nwait 5\nsnap done\nkey Esc\nline 7\n");
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    auto g = s.glyphs();
    ASSERT_EQ(text_of(g, fast), "AC");
    std::size_t gap = g[1].start - g[0].end;
    EXPECT_GE(gap, 2 * fast.columns);
    EXPECT_LT(gap, 2 * fast.columns + 50);

    // Once a character is on its way, Backspace finds nothing to take back.
    Session late =
        transmit("line 5\ntext a\nwait 2\nkey Backspace Backspace\nwait 2\nkey Esc\nline 7\n");
    ASSERT_EQ(late.run.status, 0) << late.run.err;
    EXPECT_EQ(late.sent(), "A");
}

TEST(TransmitScreen, TheSeventyNinthPendingCharacterIsIgnored) {
    std::string line78;
    for (int k = 0; k < 3; ++k)
        line78 += "abcdefghijklmnopqrstuvwxyz";
    Session s = transmit("line 5\ntext " + line78 + "9\nwait 60\nkey Esc\nline 7\n");
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    std::string want;
    for (int k = 0; k < 3; ++k)
        want += "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    EXPECT_EQ(s.sent(), want);
}

TEST(TransmitScreen, EscWithTextPendingSendsNothingMore) {
    Session s = transmit("line 5\ntext eeeee\nkey Esc\nline 7\n");
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    EXPECT_TRUE(s.left_normally());
    // The first E was already on its way when Esc came; nothing sounds after it, and the
    // stop may cut off the part of it still in the half being filled.
    auto g = s.glyphs();
    ASSERT_LE(g.size(), 1u);
    if (!g.empty()) {
        for (std::size_t i = g[0].start + 5 * fast.columns; i < s.wav.size(); ++i)
            ASSERT_EQ(s.wav[i], 0) << i;
    }
}

TEST(TransmitScreen, KeysWithoutAGlyphAreShownAndVanishSilently) {
    Session s = transmit("line 5\ntext a!b\nsnap typed\nwait 4\nkey Esc\nline 7\n");
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    EXPECT_EQ(row_of(s.snap("typed"), 20), " a!b");
    auto g = s.glyphs();
    ASSERT_EQ(text_of(g, fast), "AB");
    EXPECT_LT(g[1].start - g[0].end, fast.columns + 50); // no gap for the "!"
}

TEST(TransmitScreen, SlowSendsSlowTones) {
    Session s = transmit("line 6\ntext e\nwait 10\nkey Esc\nline 7\n");
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    EXPECT_EQ(s.sent(slow), "E");
    auto g = s.glyphs(slow);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ((g[0].end - g[0].start) / slow.columns, 5u);
}

TEST(TransmitScreen, TuneUpSendsTheFastTestSignalAtBothSpeeds) {
    for (const char *entry : {"5", "6"}) {
        SCOPED_TRACE(entry);
        Session s =
            transmit(std::string("line ") + entry +
                     "\nkey F3\nwait 3\nsnap tune\nkey Esc\nwait 1\nsnap back\nkey Esc\nline 7\n");
        ASSERT_EQ(s.run.status, 0) << s.run.err;
        std::string tune = s.snap("tune");
        EXPECT_EQ(row_of(tune, 1), std::string(19, ' ') + "Tune Up Routine");
        EXPECT_EQ(row_of(tune, 3), "Key Left/Right Arrows to Lower/Raise O/P level");
        EXPECT_EQ(row_of(tune, 4), "Esc to finish");
        EXPECT_EQ(row_of(tune, 10), "Master Gain = -10dB");
        std::string back = s.snap("back");
        EXPECT_EQ(row_of(back, 1), std::string(19, ' ') + "M T H E L L    T R A N S M I S S I O N");
        EXPECT_EQ(row_of(back, 10), "Master Gain = -10dB");

        // Two columns of all seven Fast tones and one blank column, over and over.
        auto g = s.glyphs(fast);
        ASSERT_GE(g.size(), 5u);
        for (std::size_t k = 0; k < g.size(); ++k)
            EXPECT_EQ(g[k].ch, '~') << k;
        for (std::size_t k = 1; k + 1 < g.size(); ++k)
            EXPECT_EQ(g[k + 1].start - g[k].start, 3 * fast.columns);
    }
}

TEST(TransmitScreen, MasterLevelStepsAndWrapsAtBothEnds) {
    // From -10 dB: five steps up reach 0 dB, one more wraps to -62 dB, and Left wraps back.
    Session s = transmit("line 5\nkey F3\nkey Right Right Right Right Right\nwait 2\nsnap top\n"
                         "key Right\nwait 1\nsnap wrapped\nkey Left\nwait 1\nsnap back\n"
                         "key Left\nwait 1\nsnap lower\nkey Esc\nwait 1\nsnap screen\n"
                         "key Esc\nline 7\n");
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    EXPECT_EQ(row_of(s.snap("top"), 10), "Master Gain = -0dB");
    EXPECT_EQ(row_of(s.snap("wrapped"), 10), "Master Gain = -62dB");
    EXPECT_EQ(row_of(s.snap("back"), 10), "Master Gain = -0dB");
    EXPECT_EQ(row_of(s.snap("lower"), 10), "Master Gain = -2dB");
    EXPECT_EQ(row_of(s.snap("screen"), 10), "Master Gain = -2dB");
}

TEST(TransmitScreen, EscIsTheLowByteOnTheScreenButTheFullCodeInTuneUp) {
    // 0x2E1B: another scan code with character 27. It leaves the screen, but not tune-up.
    // Had it not left the screen, the menu would never read the 7 (status 3).
    Session s = transmit("line 5\nkey F3\nwait 1\nkey 0x2E1B\nwait 1\nsnap still\n"
                         "key Esc\nwait 1\nsnap back\nkey 0x2E1B\nwait 1\nline 7\n");
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    EXPECT_EQ(row_of(s.snap("still"), 1), std::string(19, ' ') + "Tune Up Routine");
    EXPECT_EQ(row_of(s.snap("back"), 1),
              std::string(19, ' ') + "M T H E L L    T R A N S M I S S I O N");
    EXPECT_TRUE(s.left_normally());
}

TEST(TransmitScreen, FullTypingLineShowsAllSeventyEightPendingCharacters) {
    // Slow: the first character takes seconds to send, so all 78 are still pending when
    // the screen is looked at; the 79th is not taken. The last cell must not scroll the
    // one-row window away.
    std::string line78;
    for (int k = 0; k < 3; ++k)
        line78 += "abcdefghijklmnopqrstuvwxyz";
    Session s = transmit("line 6\ntext " + line78 + "9\nsnap full\nwait 6\nsnap sent\n"
                         "key Esc\nwait text\nline 7\n");
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    EXPECT_EQ(row_of(s.snap("full"), 20), " " + line78);
    EXPECT_EQ(row_of(s.snap("sent"), 20), " " + line78.substr(1));
}
