// The waterfall's settings panel and frequency labels, read back off the framebuffer.
#include <gtest/gtest.h>

#include "platform/graphics.h"
#include "receive/spectrum.h"
#include "receive_support.h"
#include "shell/settings.h"
#include "sound/sb16.h"

using namespace receive_support;

namespace {

// Screen row of the panel's y 0. The tests give panel coordinates 0..179, so a line at y 10 is
// read at row 310 and y 179 is the last row of the 480-row screen.
constexpr int paneltop = 300;

class Panel : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::fresh_machine();
        int driver = VGA, mode = VGAHI;
        initgraph(&driver, &mode, "");
        // A fatal failure here keeps the test body from running, so no test reads pixels without a
        // graphics mode; TearDown still runs.
        ASSERT_EQ(graphresult(), grOk);
        // The settings are globals that the tests change, so each one is set again here and no
        // test depends on the order they run in.
        basesamplerate = 5000;
        decim = 1, windowtype = 1, lg = 0, grey = 0, nsamples = 512;
        logslope = 2.8f, logbg = 6.0f, slope = 0.0001f, bg = 0.0f;
        botty = 1, arrayfac = 1, dispupdown = 0;
    }
    void TearDown() override { closegraph(); }

    // Line k of the panel, at panel coordinates (x, y), with the blank cell after it.
    std::string shown(int x, int y, const std::string &expected) {
        return line_at(framebuffer(), x, paneltop + y, expected);
    }
    // The blank cell makes the match end where the text ends: without it "Array Factor = 12" would
    // pass for "Array Factor = 1".
    void expect_line(int x, int y, const std::string &text) {
        EXPECT_EQ(shown(x, y, text), text + " ") << "at (" << x << ", " << y << ")";
    }
};

TEST_F(Panel, DefaultTexts) {
    printsettings();
    struct Line {
        int x, y;
        const char *text;
    } lines[] = {
        {0, 10, "   SB16 Sampling Rate = 5000 Hz"},
        {0, 20, "   Decimation Factor = 1 "},
        {0, 30, "   Window Type = None"},
        {0, 40, "   Intensity Conversion is Linear"},
        {0, 50, "   Number of Samples = 512"},
        {0, 60, "   Samplerate = 5000 Hz"},
        {0, 70, "   Span = 2500 Hz"},
        {0, 80, "   Binsize =    9.8 Hz"},
        {0, 90, "   Linear mode slope = 0.000100"},
        {0, 100, "F6 to raise and F7 to lower"},
        {0, 120, "   Linear mode BG = 0.00"},
        {0, 130, "F8 to raise and F9 to lower"},
        {0, 150, "Press ESC to exit"},
        {300, 10, "G/g to toggle greys/colours"},
        {300, 20, "L/l to toggle Log/Lin Response"},
        {300, 30, "+ to increase No. of Samples"},
        {300, 40, "- to decrease No. of Samples"},
        {300, 60, "D/d to toggle display range"},
        {300, 70, "W/w to toggle Window Type"},
        {300, 80, "A/a to toggle array factor"},
        {300, 90, "   Array Factor = 1"},
        {300, 100, "U/u to toggle Vert. Scan Dir."},
        {300, 110, "   Scanning Bot. to Top"},
        {300, 130, "F10 to save picture"},
    };
    for (auto &l : lines)
        expect_line(l.x, l.y, l.text);
    // 5000 Hz / 512 samples; the panel line rounds this to 9.8, so the variable is checked for the
    // full value.
    EXPECT_FLOAT_EQ(binsize, 9.765625f);
    // Nothing between the lines: rows 140..149 and 160..179 of the left column are empty.
    Screen s = framebuffer();
    // Four sample rows stand for the two gaps. x stops at 299 because the right column starts at
    // 300.
    for (int y : {140, 145, 160, 179})
        for (int x = 0; x < 300; x++)
            ASSERT_EQ(at(s, x, paneltop + y), 0) << x << "," << y;
}

TEST_F(Panel, SettingsShowInTheirFormats) {
    decim = 3, windowtype = 3, lg = 1, arrayfac = 3, dispupdown = 1, nsamples = 1024;
    logslope = 10.3f, logbg = 6.5f, slope = 0.00123f, bg = 2.5f;
    printsettings();
    expect_line(0, 20, "   Decimation Factor = 3 ");
    // The match is exact: this type's line reads "Windowtype", while types 1 and 2 read "Window
    // Type".
    expect_line(0, 30, "   Windowtype = Blackman-Harris");
    // The longest line runs 4 pixels into the right column's "- to decrease" line.
    EXPECT_EQ(text_at(framebuffer(), 0, paneltop + 40, 37),
              std::string("   Intensity Conversion is Logarithmic").substr(0, 37));
    expect_line(0, 50, "   Number of Samples = 1024");
    // 5000 / 3 is cut to 1666, half of that is the span of 833, and 1666 / 1024 samples gives the
    // bin size of 1.6.
    expect_line(0, 60, "   Samplerate = 1666 Hz");
    expect_line(0, 70, "   Span = 833 Hz");
    expect_line(0, 80, "   Binsize =    1.6 Hz");
    // lg selects the values and the key hints together: logslope, logbg and F2 to F5 here, slope,
    // bg and F6 to F9 in linear mode.
    expect_line(0, 90, "   Log mode slope = 10.30");
    expect_line(0, 100, "F2 to raise and F3 to lower");
    expect_line(0, 120, "   Log mode BG = 6.50");
    expect_line(0, 130, "F4 to raise and F5 to lower");
    expect_line(300, 90, "   Array Factor = 3");
    expect_line(300, 110, "   Scanning Top to Bot.");

    // Printing again over the old panel also checks that it is erased: the blank after "Hanning"
    // falls where the hyphen of "Blackman-Harris" stood.
    windowtype = 2, lg = 0;
    printsettings();
    expect_line(0, 30, "   Window Type = Hanning");
    expect_line(0, 90, "   Linear mode slope = 0.001230");
    expect_line(0, 120, "   Linear mode BG = 2.50");
    lg = 7; // anything but 1 is the linear law
    printsettings();
    expect_line(0, 40, "   Intensity Conversion is Linear");
}

TEST_F(Panel, FrequencyLabels) {
    // The expected labels fit a window of 256 bins out of n / 2, with its ends cut to whole
    // percents of the 2500 Hz span. For 2048 samples at botty 511, 511/1024 gives 49 %, or 1225,
    // and 767/1024 gives 74 %, or 1850. With 512 samples or fewer the whole span shows.
    struct Case {
        int n, botty;
        const char *upper, *lower;
    } cases[] = {
        {512, 1, "2500", "0"},       {1024, 1, "1250", "0"},     {1024, 256, "2500", "1250"},
        {2048, 1, "625", "0"},       {2048, 256, "1250", "625"}, {2048, 511, "1850", "1225"},
        {2048, 766, "2475", "1850"}, {32, 1, "2500", "0"},       {256, 1, "2500", "0"},
    };
    for (auto &c : cases) {
        for (int scan : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.n) + " samples, botty " + std::to_string(c.botty) +
                         ", scan " + std::to_string(scan));
            nsamples = std::int16_t(c.n), botty = std::int16_t(c.botty);
            dispupdown = std::int16_t(scan);
            printsettings();
            Screen s = framebuffer();
            // Scan direction 1 swaps the two labels. Row 0 then goes from "2500" to "0", and the
            // blank cell shows that the longer label was erased.
            int top = scan == 0 ? 0 : 269, bottom = scan == 0 ? 269 : 0;
            EXPECT_EQ(line_at(s, 601, top, c.upper), std::string(c.upper) + " ");
            EXPECT_EQ(line_at(s, 601, bottom, c.lower), std::string(c.lower) + " ");
        }
    }
    // With decim 3: span 833, upper of 1024 samples at botty 1 is 50 % of it.
    decim = 3, nsamples = 1024, botty = 1, dispupdown = 0;
    printsettings();
    // Half of 833 is 416.5, which is cut to 416.
    EXPECT_EQ(line_at(framebuffer(), 601, 0, "416"), "416 ");
}

TEST_F(Panel, LegendStripsClippedAtThePanelsEnd) {
    printsettings();
    Screen s = framebuffer();
    // Each colour has ten rows, so colour 14 fills 170..179 and ends on the screen's last row; a
    // strip for 15 would start below it.
    for (int c = 0; c <= 14; c++)
        for (int y = 30 + 10 * c; y <= 39 + 10 * c; y++)
            for (int x : {610, 620, 630})
                ASSERT_EQ(at(s, x, paneltop + y), c) << c << " " << y;
    // Columns 609 and 631 border the strips at 610..630 and must stay black on every row, as must
    // the rows above the first strip.
    for (int y = 0; y < 180; y++) {
        ASSERT_EQ(at(s, 609, paneltop + y), 0);
        ASSERT_EQ(at(s, 631, paneltop + y), 0);
        if (y < 30) {
            ASSERT_EQ(at(s, 620, paneltop + y), 0);
        }
    }
}

TEST_F(Panel, LeavesBandAloneAndItsViewportSelected) {
    // Colour 5 everywhere first: what printsettings clears turns 0, and what it leaves alone stays
    // 5.
    setfillstyle(SOLID_FILL, 5);
    bar(0, 0, 639, 479);
    printsettings();
    EXPECT_EQ(getcolor(), 15);
    Screen s = framebuffer();
    for (int y = 0; y <= 289; y++)
        for (int x = 0; x < 600; x++)
            ASSERT_EQ(at(s, x, y), 5) << x << "," << y;
    EXPECT_EQ(at(s, 639, 100), 0); // label region cleared
    EXPECT_EQ(at(s, 639, 479), 0); // panel cleared
    // The band viewport clips at row 289 and starts at the screen's corner.
    moveto(3, 280);
    // The line is drawn across the lower edge on purpose. Row 289 takes the current colour 15,
    // while row 290 keeps its 5, which also shows that printsettings does not clear that row.
    lineto(3, 320);
    s = framebuffer();
    EXPECT_EQ(at(s, 3, 289), 15);
    EXPECT_EQ(at(s, 3, 290), 5);
}

} // namespace
