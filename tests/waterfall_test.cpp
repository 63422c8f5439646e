// The waterfall, run as the operator runs it: the real program, headless on the virtual
// clock, driven by a key script; checked through DEFAULT.TXT, the saved picture and the
// trace.
#include <gtest/gtest.h>

#include <sstream>

#include "receive_support.h"
#include "support.h"

using namespace receive_support;
using testing_support::read_file;
using testing_support::run_script;
using testing_support::temp_dir;
using testing_support::write_file;

namespace {

// Menu choice 2, the given script inside the waterfall, Esc, then the exit choice.
std::string waterfall(const std::string &inside) {
    return "line 2\n" + inside + "key Esc\nline 7\n";
}

struct Outcome {
    testing_support::RunResult run;
    Settings saved;
    Screen picture; // FS0.PIX, when one was saved
    std::string trace;
};

Outcome run_waterfall(const Settings &start, const std::string &inside,
                      const std::vector<std::string> &args = {}) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", start.text());
    std::vector<std::string> all = {"--trace", "trace.txt"};
    all.insert(all.end(), args.begin(), args.end());
    Outcome o;
    o.run = run_script(dir, waterfall(inside), all);
    o.saved = Settings::parse(read_file(dir + "/DEFAULT.TXT"));
    o.picture = unpack_pix(read_file(dir + "/FS0.PIX"));
    o.trace = read_file(dir + "/trace.txt");
    return o;
}

std::string keys(const std::string &name, int times) {
    std::string s;
    for (int i = 0; i < times; i++)
        s += "key " + name + "\n";
    return s;
}

int count_lines(const std::string &text, const std::string &event) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.find(" " + event) != std::string::npos) n++;
    return n;
}

struct KeyCase {
    const char *name;
    Settings start;
    std::string keys;
    Settings want; // only the fields the case is about are compared
    bool (*same)(const Settings &got, const Settings &want);
};

Settings with(void (*f)(Settings &)) {
    Settings s;
    f(s);
    return s;
}

bool samelength(const Settings &a, const Settings &b) {
    return a.nsamples == b.nsamples && a.botty == b.botty;
}
bool samebotty(const Settings &a, const Settings &b) {
    return a.botty == b.botty;
}
bool samewindow(const Settings &a, const Settings &b) {
    return a.windowtype == b.windowtype;
}
bool samearray(const Settings &a, const Settings &b) {
    return a.arrayfac == b.arrayfac;
}
bool samescan(const Settings &a, const Settings &b) {
    return a.dispupdown == b.dispupdown;
}
bool samelaw(const Settings &a, const Settings &b) {
    return a.lg == b.lg;
}
bool samegrey(const Settings &a, const Settings &b) {
    return a.grey == b.grey;
}
bool near(double a, double b) {
    return std::fabs(a - b) < 1e-6;
}
bool samelog(const Settings &a, const Settings &b) {
    return near(a.logslope, b.logslope) && near(a.logbg, b.logbg);
}
bool samelinear(const Settings &a, const Settings &b) {
    return near(a.slope, b.slope) && near(a.bg, b.bg);
}
bool unchanged(const Settings &a, const Settings &b) {
    return a.text() == b.text();
}

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class WaterfallKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(WaterfallKeys, ChangeAndLimit) {
    const KeyCase &c = GetParam();
    Outcome o = run_waterfall(c.start, c.keys);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_TRUE(c.same(o.saved, c.want)) << "saved:\n"
                                         << o.saved.text() << "wanted:\n"
                                         << c.want.text();
}

Settings length(int n, int botty) {
    Settings s;
    s.nsamples = n;
    s.botty = botty;
    return s;
}
Settings logpair(double slope, double bg) {
    Settings s;
    s.logslope = slope;
    s.logbg = bg;
    return s;
}
Settings linpair(double slope, double bg) {
    Settings s;
    s.slope = slope;
    s.bg = bg;
    return s;
}

const KeyCase key_cases[] = {
    {"PlusDoubles", length(512, 1), "key +\n", length(1024, 1), samelength},
    {"KeypadPlusAt2048Stays", length(2048, 256), "key KP+\n", length(2048, 256), samelength},
    {"MinusHalvesAndResetsRange", length(1024, 256), "key -\n", length(512, 1), samelength},
    {"KeypadMinusAt32Stays", length(32, 1), "key KP-\n", length(32, 1), samelength},
    {"DAt512", length(512, 1), "key D\n", length(512, 1), samebotty},
    {"DAt1024", length(1024, 1), "key d\n", length(1024, 256), samebotty},
    {"DTwiceAt1024", length(1024, 1), keys("D", 2), length(1024, 1), samebotty},
    {"DThriceAt2048", length(2048, 1), keys("D", 3), length(2048, 766), samebotty},
    {"DFourTimesAt2048", length(2048, 1), keys("D", 4), length(2048, 1), samebotty},
    {"WOnce", {}, "key W\n", with([](Settings &s) { s.windowtype = 2; }), samewindow},
    {"WThrice", {}, keys("w", 3), with([](Settings &s) { s.windowtype = 1; }), samewindow},
    {"AOnce", {}, "key A\n", with([](Settings &s) { s.arrayfac = 2; }), samearray},
    {"AFourTimes", {}, keys("a", 4), with([](Settings &s) { s.arrayfac = 1; }), samearray},
    {"USavedOnLeaving", {}, "key U\n", with([](Settings &s) { s.dispupdown = 1; }), samescan},
    {"UTwice", {}, keys("u", 2), with([](Settings &s) { s.dispupdown = 0; }), samescan},
    {"LSavedOnLeaving", {}, "key L\n", with([](Settings &s) { s.lg = 1; }), samelaw},
    {"GToGreys", {}, "key G\n", with([](Settings &s) { s.grey = -1; }), samegrey},
    {"GBackToColours", {}, keys("g", 2), with([](Settings &s) { s.grey = 0; }), samegrey},
    {"GFromHandEditedOne", with([](Settings &s) { s.grey = 1; }), "key G\n",
     with([](Settings &s) { s.grey = -2; }), samegrey},
    {"F2StopsAbove10", {}, keys("F2", 16), logpair(10.3, 6), samelog},
    {"F3StopsBelow0", {}, keys("F3", 7), logpair(-0.2, 6), samelog},
    {"F4StopsAt15", {}, keys("F4", 19), logpair(2.8, 15), samelog},
    {"F5StopsAt0", {}, keys("F5", 13), logpair(2.8, 0), samelog},
    {"F6StopsAt0002", {}, keys("F6", 40), linpair(0.002, 0), samelinear},
    {"F7StopsAtZero", {}, keys("F7", 3), linpair(0, 0), samelinear},
    {"F8StopsAt10", {}, keys("F8", 21), linpair(0.0001, 10), samelinear},
    {"F9StopsAt0", {}, "key F9\n", linpair(0.0001, 0), samelinear},
    {"OtherKeysIgnored", {}, "key x\nkey F1\nkey Enter\n", {}, unchanged},
};

INSTANTIATE_TEST_SUITE_P(Table, WaterfallKeys, ::testing::ValuesIn(key_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Waterfall, LengthKeysRestartCaptureEvenAtTheirLimits) {
    for (const char *key : {"+", "-"}) {
        Settings start = length(std::string(key) == "+" ? 2048 : 32, 1);
        Outcome o = run_waterfall(start, std::string("key ") + key + "\n");
        ASSERT_EQ(o.run.status, 0) << o.run.err;
        Outcome idle = run_waterfall(start, "");
        EXPECT_EQ(count_lines(o.trace, "capture-start"),
                  count_lines(idle.trace, "capture-start") + 1)
            << key << "\n"
            << o.trace;
        EXPECT_EQ(o.saved.nsamples, start.nsamples);
    }
}

// A lowest bin from a hand-edited file outside the spectrum is brought back to the first.
TEST(Waterfall, MendsOutOfRangeLowestBin) {
    for (int botty : {0, -5, 257, 1800, 30000}) {
        Outcome o = run_waterfall(length(512, botty), "");
        ASSERT_EQ(o.run.status, 0) << o.run.err;
        EXPECT_EQ(o.saved.botty, 1) << botty;
    }
    Outcome kept = run_waterfall(length(2048, 700), "");
    EXPECT_EQ(kept.saved.botty, 700);
}

// Columns 0..579 of the strip row that carry a tick.
std::vector<int> ticks(const Screen &s) {
    std::vector<int> cols;
    for (int x = 0; x < 580; x++)
        if (at(s, x, 270) == 15) cols.push_back(x);
    return cols;
}

TEST(Waterfall, TicksEveryTenSecondsAndMinuteStamps) {
    Outcome o = run_waterfall({}, "wait 22\nkey F10\n", {"--start-time", "09:04:50"});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    ASSERT_FALSE(o.picture.empty());
    // Lines end at 09:04:50, :05:00 and :05:10, one tick each, about 98 lines apart.
    std::vector<int> cols = ticks(o.picture);
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0], 1);
    for (int k = 1; k < 3; k++)
        EXPECT_NEAR(cols[k] - cols[k - 1], 98, 1);
    for (int x : cols) {
        for (int y = 267; y <= 273; y++)
            EXPECT_EQ(at(o.picture, x, y), 15) << x << "," << y;
        EXPECT_NE(at(o.picture, x + 1, 270), 15);
    }
    // Only the full minute has its time, " 9: 5", right of the tick's top-left corner.
    EXPECT_EQ(text_at(o.picture, cols[1], 280, 5), " 9: 5");
    for (int k : {0, 2})
        EXPECT_EQ(text_at(o.picture, cols[k], 280, 5), "     ");
}

// Rows of the band in one column, with colour index c.
std::vector<int> rows_of(const Screen &s, int x, int c, int from = 0, int to = 289) {
    std::vector<int> rows;
    for (int y = from; y <= to; y++)
        if (at(s, x, y) == c) rows.push_back(y);
    return rows;
}

std::vector<int> range(int a, int b) {
    std::vector<int> r;
    for (int i = a; i <= b; i++)
        r.push_back(i);
    return r;
}

// 32 samples: each bin is 16 rows. A tone on bin 10 (scan up) or bin 15 (scan down) at
// 5000 Hz, log law: the tone's bin maps to colour 7, every other bin to 1 (below 1).
TEST(Waterfall, LayoutAt32SamplesBothScans) {
    const double binhz = 5000.0 / 32;
    for (int scan : {0, 1}) {
        SCOPED_TRACE("scan " + std::to_string(scan));
        int bin = scan == 0 ? 10 : 15;
        std::string dir = temp_dir();
        write_wav(dir + "/signal.wav", 5000, tone(5000, 8, bin * binhz, 10000));
        Settings s = length(32, 1);
        s.lg = 1;
        s.dispupdown = scan;
        write_file(dir + "/DEFAULT.TXT", s.text());
        auto run = run_script(dir, waterfall("wait 2\nkey F10\n"), {"--rx", "signal.wav"});
        ASSERT_EQ(run.status, 0) << run.err;
        Screen pic = unpack_pix(read_file(dir + "/FS0.PIX"));
        ASSERT_FALSE(pic.empty());
        int x = 50; // drawn after the eraser passed it, long after the first lines
        std::vector<int> strong = rows_of(pic, x, 7);
        if (scan == 0) {
            EXPECT_EQ(strong, range(256 - 16 * bin, 271 - 16 * bin)); // rows 96..111
            EXPECT_EQ(rows_of(pic, x, 1, 256, 271), range(256, 271)); // bin 0, over the strip
            EXPECT_EQ(rows_of(pic, x, 1, 0, 15), range(0, 15));       // bin 16, Nyquist
        } else {
            // Bin 15 at rows 240..255 and its mirror image, element 18 (bin 17), at 272..287.
            std::vector<int> want = range(240, 255), mirror = range(272, 287);
            want.insert(want.end(), mirror.begin(), mirror.end());
            EXPECT_EQ(strong, want);
            EXPECT_EQ(rows_of(pic, x, 1, 0, 15), range(0, 15));       // bin 0 at the top
            EXPECT_EQ(rows_of(pic, x, 1, 288, 289), range(288, 289)); // bin 18, clipped
        }
        EXPECT_EQ(at(pic, x, 290), 0); // nothing below the viewport
    }
}

TEST(Waterfall, EscMidLineEndsAfterThatLineAndSaves) {
    // Esc arrives while the waterfall waits for capture inside a line; that line is drawn,
    // the settings (with the unsaved scan direction) are written, capture stops, and the
    // menu comes back for the exit choice.
    Outcome o = run_waterfall({}, "key U\n");
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.saved.dispupdown, 1);
    std::size_t off = o.trace.rfind(" graphics-off");
    std::size_t stop = o.trace.rfind(" capture-stop");
    ASSERT_NE(off, std::string::npos) << o.trace;
    ASSERT_NE(stop, std::string::npos) << o.trace;
    EXPECT_LT(stop, off);
}

struct Rgb {
    int r, g, b;
    bool grey() const { return r == g && g == b; }
};

Rgb pixel(const std::vector<std::uint8_t> &rgb, int x, int y) {
    std::size_t i = 3 * (std::size_t(y) * width + std::size_t(x));
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

TEST(Waterfall, PaletteKeyRecoloursThenClearsForColours) {
    // Silence under the logarithmic law paints colour 1 (dark blue; a dark grey in greys).
    std::string dir = temp_dir();
    Settings s;
    s.lg = 1;
    write_file(dir + "/DEFAULT.TXT", s.text());
    auto run = run_script(dir, waterfall("wait 1\nsnap colour\nkey G\nwait 0.5\nsnap grey\n"
                                         "key G\nwait 0.5\nsnap back\n"));
    ASSERT_EQ(run.status, 0) << run.err;
    auto colour = read_png_rgb(dir + "/colour.png"), grey = read_png_rgb(dir + "/grey.png");
    auto back = read_png_rgb(dir + "/back.png");
    ASSERT_FALSE(colour.empty() || grey.empty() || back.empty());
    Rgb blue = pixel(colour, 5, 100), dim = pixel(grey, 5, 100);
    EXPECT_FALSE(blue.grey());
    EXPECT_GT(blue.b, blue.r);
    EXPECT_TRUE(dim.grey()); // the same column, still there, now grey
    EXPECT_GT(dim.r, 0);
    // Back to colours: the mode set cleared the band, the panel is drawn again, and the new
    // lines carry on where the old ones stopped.
    Rgb cleared = pixel(back, 5, 100);
    EXPECT_EQ(cleared.r + cleared.g + cleared.b, 0);
    Screen text = read_png_white(dir + "/back.png");
    EXPECT_EQ(text_at(text, 0, 450, 17), "Press ESC to exit");
    int drawn = 0;
    for (int x = 0; x < 580; x++) {
        Rgb p = pixel(back, x, 100);
        drawn += p.r == blue.r && p.g == blue.g && p.b == blue.b;
    }
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, 10);
}

TEST(Waterfall, PictureHoldsBandAndPanel) {
    Outcome o = run_waterfall({}, "wait 1\nkey F10\n");
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    ASSERT_FALSE(o.picture.empty());
    EXPECT_EQ(text_at(o.picture, 0, 450, 17), "Press ESC to exit");
    EXPECT_EQ(text_at(o.picture, 601, 0, 4), "2500");
}

} // namespace
