// The graphics library: entry and error codes, viewports and clipping, lines, bars, text,
// pixels, the DAC register call, console text over graphics, and drawing without graphics.
#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "platform/dos.h"
#include "platform/graphics.h"
#include "platform/machine/fonts.h"
#include "support.h"

using namespace testing_support;

namespace {

using Point = std::pair<int, int>;

class Graphics : public ::testing::Test {
  protected:
    void SetUp() override {
        fresh_machine();
        int driver = VGA, mode = VGAHI;
        initgraph(&driver, &mode, "");
        ASSERT_EQ(graphresult(), grOk);
    }
    void TearDown() override { closegraph(); }

    static machine::Vga &vga() { return machine::pc().vga; }
    static int at(int x, int y) { return vga().pixels[y * machine::Vga::width + x]; }
    // Every pixel that is not 0, in screen coordinates.
    static std::set<Point> lit() {
        std::set<Point> s;
        for (int y = 0; y < machine::Vga::height; ++y)
            for (int x = 0; x < machine::Vga::width; ++x)
                if (at(x, y)) s.insert({x, y});
        return s;
    }
};

TEST_F(Graphics, EntryGivesTheDocumentedStateAndReadingTheErrorClearsIt) {
    EXPECT_TRUE(vga().graphics);
    EXPECT_EQ(graphresult(), grOk);
    EXPECT_EQ(getcolor(), 15);
    EXPECT_EQ(getx(), 0);
    EXPECT_EQ(gety(), 0);
    lineto(3, 0); // from the current position (0, 0), whole screen, colour 15
    EXPECT_EQ(lit(), (std::set<Point>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));

    setviewport(10, 10, 5, 20, 1); // right of left: refused
    EXPECT_EQ(graphresult(), grError);
    EXPECT_EQ(graphresult(), grOk);

    // Entering again starts afresh: screen cleared, state reset.
    setcolor(3);
    setviewport(100, 100, 200, 200, 1);
    int driver = VGA, mode = VGAHI;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(graphresult(), grOk);
    EXPECT_TRUE(lit().empty());
    EXPECT_EQ(getcolor(), 15);
    putpixel(0, 0, 1);
    EXPECT_EQ(at(0, 0), 1);
}

TEST_F(Graphics, UnknownDriverOrModeIsAnError) {
    struct Case {
        int driver, mode, error;
    } cases[] = {{VGA, VGALO, grInvalidMode}, {5, VGAHI, grInvalidDriver}, {DETECT, 0, grOk}};
    for (const Case &c : cases) {
        closegraph();
        int driver = c.driver, mode = c.mode;
        initgraph(&driver, &mode, "");
        EXPECT_EQ(graphresult(), c.error) << c.driver << "/" << c.mode;
        EXPECT_EQ(vga().graphics, c.error == grOk);
    }
}

TEST_F(Graphics, BarFillsBothCornersInEitherOrderWithoutOutline) {
    setcolor(4);
    setfillstyle(SOLID_FILL, 9);
    for (auto corners : {std::array<int, 4>{10, 20, 13, 22}, std::array<int, 4>{13, 22, 10, 20}}) {
        cleardevice();
        bar(corners[0], corners[1], corners[2], corners[3]);
        std::set<Point> want;
        for (int y = 20; y <= 22; ++y)
            for (int x = 10; x <= 13; ++x)
                want.insert({x, y});
        EXPECT_EQ(lit(), want);
        EXPECT_EQ(at(10, 20), 9);
        EXPECT_EQ(at(13, 22), 9);
    }
    setfillstyle(EMPTY_FILL, 9); // the empty pattern fills with the background
    bar(11, 21, 12, 21);
    EXPECT_EQ(at(11, 21), 0);
    EXPECT_EQ(at(12, 21), 0);
    EXPECT_EQ(at(13, 21), 9);
}

TEST_F(Graphics, ViewportOffsetsAndClipsWithBothCornersIncluded) {
    setviewport(100, 50, 199, 149, 1);
    setfillstyle(SOLID_FILL, 7);
    bar(-20, -20, 500, 500);
    std::set<Point> got = lit();
    EXPECT_EQ(got.size(), 100u * 100u);
    EXPECT_EQ(*got.begin(), Point(100, 50));
    EXPECT_EQ(*got.rbegin(), Point(199, 149));
    EXPECT_EQ(at(99, 50) | at(100, 49) | at(200, 149) | at(199, 150), 0);

    clearviewport();
    EXPECT_TRUE(lit().empty());
    putpixel(0, 0, 5);
    putpixel(99, 99, 6);
    putpixel(100, 99, 7); // just outside
    putpixel(-1, 0, 7);
    EXPECT_EQ(at(100, 50), 5);
    EXPECT_EQ(at(199, 149), 6);
    EXPECT_EQ(lit().size(), 2u);
    EXPECT_EQ(getpixel(0, 0), 5u);
    EXPECT_EQ(getpixel(99, 99), 6u);
    EXPECT_EQ(getpixel(-100, -50), 0u); // the screen's corner, through the viewport
    EXPECT_EQ(getpixel(-101, 0), 0u);   // off the screen

    // With clipping off the viewport still offsets, and only the screen limits drawing.
    setviewport(600, 470, 639, 479, 0);
    putpixel(-10, -10, 3);
    putpixel(45, 0, 3); // off the screen's right edge
    EXPECT_EQ(at(590, 460), 3);
    EXPECT_EQ(lit().size(), 3u);
}

TEST_F(Graphics, ClearDeviceAndClearViewportResetTheCurrentPosition) {
    setfillstyle(SOLID_FILL, 2);
    bar(0, 0, 639, 479);
    setviewport(10, 10, 19, 19, 1);
    moveto(5, 5);
    clearviewport();
    EXPECT_EQ(getx(), 0);
    EXPECT_EQ(gety(), 0);
    EXPECT_EQ(at(10, 10), 0);
    EXPECT_EQ(at(19, 19), 0);
    EXPECT_EQ(at(9, 10), 2);
    EXPECT_EQ(at(20, 19), 2);
    moveto(3, 3);
    cleardevice();
    EXPECT_TRUE(lit().empty());
    EXPECT_EQ(getx(), 0);
}

// Pixels of a line must be one per step along the longer axis, within half a pixel of the
// ideal line, with both end points included.
void expect_exact_line(const std::set<Point> &got, Point a, Point b, const std::string &what) {
    int dx = b.first - a.first, dy = b.second - a.second;
    int steps = std::max(std::abs(dx), std::abs(dy));
    EXPECT_EQ(got.size(), std::size_t(steps + 1)) << what;
    EXPECT_TRUE(got.count(a)) << what;
    EXPECT_TRUE(got.count(b)) << what;
    for (const Point &p : got) {
        double t = steps ? (std::abs(dx) >= std::abs(dy) ? double(p.first - a.first) / dx
                                                         : double(p.second - a.second) / dy)
                         : 0.0;
        EXPECT_GE(t, 0.0) << what;
        EXPECT_LE(t, 1.0) << what;
        EXPECT_LE(std::abs(p.first - (a.first + t * dx)), 0.5) << what;
        EXPECT_LE(std::abs(p.second - (a.second + t * dy)), 0.5) << what;
    }
}

TEST_F(Graphics, LinesAreExactAndIncludeBothEnds) {
    const std::pair<Point, Point> lines[] = {
        {{5, 5}, {5, 5}},     {{0, 0}, {10, 0}},   {{10, 3}, {10, 40}},  {{0, 0}, {7, 7}},
        {{1, 2}, {300, 17}},  {{300, 17}, {1, 2}}, {{50, 10}, {3, 400}}, {{639, 0}, {0, 479}},
        {{20, 20}, {26, 23}}, {{20, 20}, {14, 23}}};
    for (const auto &[a, b] : lines) {
        cleardevice();
        moveto(a.first, a.second);
        lineto(b.first, b.second);
        std::string what = "(" + std::to_string(a.first) + "," + std::to_string(a.second) + ")-(" +
                           std::to_string(b.first) + "," + std::to_string(b.second) + ")";
        expect_exact_line(lit(), a, b, what);
        EXPECT_EQ(getx(), b.first) << what;
        EXPECT_EQ(gety(), b.second) << what;
    }
    // line() draws the same pixels and leaves the current position alone.
    cleardevice();
    moveto(1, 1);
    line(1, 2, 300, 17);
    expect_exact_line(lit(), {1, 2}, {300, 17}, "line()");
    EXPECT_EQ(getx(), 1);
}

TEST_F(Graphics, ClippedLineIsTheWholeLineCutAtTheViewport) {
    struct Case {
        int x1, y1, x2, y2;
    } cases[] = {{-50, -40, 300, 260},
                 {250, -30, -20, 130},
                 {-1000000, 70, 1000000, 75},
                 {40, -2000000000, 60, 2000000000},
                 // Along the rectangle's edges (x 10..109, y 10..89 here) and just outside.
                 {10, -5, 10, 200},
                 {109, 200, 109, -5},
                 {110, 0, 110, 100},
                 {0, 89, 300, 89},
                 {300, 10, -50, 10},
                 {0, 9, 300, 9},
                 // Through or to a corner, reversed, zero length, off the screen.
                 {0, 0, 20, 20},
                 {150, 130, 109, 89},
                 {70, 200, 40, -100},
                 {300, 60, -100, 20},
                 {50, 50, 50, 50},
                 {5, 5, 5, 5},
                 {-260, -150, -220, -120}};
    for (const Case &c : cases) {
        bool far_off = std::abs(c.x1) >= 10000 || std::abs(c.y1) >= 10000;
        // The whole line on a free screen, shifted into place, cut at the rectangle...
        setviewport(0, 0, 639, 479, 0);
        cleardevice();
        std::set<Point> want;
        if (!far_off) {
            setviewport(200, 100, 639, 479, 0);
            line(c.x1, c.y1, c.x2, c.y2);
            for (const Point &p : lit())
                if (p.first >= 210 && p.first <= 309 && p.second >= 110 && p.second <= 189)
                    want.insert(p);
            cleardevice();
        }
        // ...is what the clipped viewport shows.
        setviewport(210, 110, 309, 189, 1);
        line(c.x1 - 10, c.y1 - 10, c.x2 - 10, c.y2 - 10);
        std::set<Point> got = lit();
        for (const Point &p : got) {
            EXPECT_GE(p.first, 210);
            EXPECT_LE(p.first, 309);
            EXPECT_GE(p.second, 110);
            EXPECT_LE(p.second, 189);
        }
        if (!far_off) {
            EXPECT_EQ(got, want) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
        } else {
            EXPECT_FALSE(got.empty()) << c.x1 << "," << c.y1; // the far-off lines cross it
        }
    }
}

// Lines along an axis and single points: every point between the ends that lies inside
// the clip rectangle, in the drawing colour's low four bits, the current position moved
// to the end.
TEST_F(Graphics, StraightLinesAndPointsAreCutAtTheClipRectangle) {
    struct Case {
        int left, top, right, bottom, clip; // viewport
        int x1, y1, x2, y2;                 // the line, viewport coordinates
    } cases[] = {
        {100, 50, 199, 149, 1, 0, -10, 0, 200},   // down the left edge, both ends cut
        {100, 50, 199, 149, 1, 99, 200, 99, -10}, // up the right edge
        {100, 50, 199, 149, 1, 100, 0, 100, 99},  // just right of it
        {100, 50, 199, 149, 1, -1, 0, -1, 99},    // just left of it
        {100, 50, 199, 149, 1, 120, 0, -5, 0},    // leftwards along the top edge
        {100, 50, 199, 149, 1, -5, 99, 120, 99},  // along the bottom edge
        {100, 50, 199, 149, 1, 0, 100, 99, 100},  // just below it
        {100, 50, 199, 149, 1, 0, 0, 0, 0},       // a point in each corner
        {100, 50, 199, 149, 1, 99, 99, 99, 99},
        {100, 50, 199, 149, 1, 100, 0, 100, 0},     // a point just outside
        {100, 50, 199, 149, 1, -5000, 7, -5000, 7}, // a point far off
        {100, 50, 199, 149, 1, 40, 30, 40, 31},     // two pixels
        {100, 50, 199, 149, 0, -100, 10, 700, 10},  // clipping off: the screen cuts it
        {600, 470, 639, 479, 0, -10, -10, -10, 100},
        {600, 470, 639, 479, 0, 39, 9, 60, 9},   // from the screen's corner off it
        {0, 0, 639, 479, 1, 639, 479, 639, 0},   // the screen's right column, upwards
        {0, 0, 639, 479, 1, 639, 0, 0, 0},       // the top row, leftwards
        {0, 0, 639, 479, 1, 700, 500, 700, 600}, // off the screen entirely
    };
    for (const Case &c : cases) {
        std::string what = std::to_string(c.x1) + "," + std::to_string(c.y1) + "-" +
                           std::to_string(c.x2) + "," + std::to_string(c.y2) + " in " +
                           std::to_string(c.left) + "," + std::to_string(c.top);
        setviewport(0, 0, 639, 479, 1);
        cleardevice();
        setviewport(c.left, c.top, c.right, c.bottom, c.clip);
        int l = c.clip ? c.left : 0, t = c.clip ? c.top : 0;
        int r = c.clip ? c.right : 639, b = c.clip ? c.bottom : 479;
        std::set<Point> want;
        for (int y = std::min(c.y1, c.y2); y <= std::max(c.y1, c.y2); ++y)
            for (int x = std::min(c.x1, c.x2); x <= std::max(c.x1, c.x2); ++x) {
                int sx = c.left + x, sy = c.top + y;
                if (sx >= l && sx <= r && sy >= t && sy <= b) want.insert({sx, sy});
            }
        setcolor(0x1C); // only the low four bits reach the pixels
        moveto(c.x1, c.y1);
        lineto(c.x2, c.y2);
        EXPECT_EQ(lit(), want) << what;
        for (const Point &p : want)
            EXPECT_EQ(at(p.first, p.second), 12) << what;
        EXPECT_EQ(getx(), c.x2) << what;
        EXPECT_EQ(gety(), c.y2) << what;
        // line() draws the same and leaves the current position where it was.
        cleardevice();
        moveto(3, 4);
        line(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(lit(), want) << what;
        EXPECT_EQ(getx(), 3) << what;
        EXPECT_EQ(gety(), 4) << what;
    }
}

// A display redoes only the framebuffer's places marked changed: every drawing call marks
// each pixel it changed, in the columns of the rows it drew in, and little more.
TEST_F(Graphics, DrawingMarksEveryRowItChanged) {
    struct Call {
        const char *what;
        void (*draw)();
    } calls[] = {
        {"vertical lineto",
         [] {
             moveto(30, 40);
             lineto(30, 90);
         }},
        {"upward lineto",
         [] {
             moveto(31, 90);
             lineto(31, 40);
         }},
        {"one-pixel lineto",
         [] {
             moveto(32, 41);
             lineto(32, 41);
         }},
        {"horizontal lineto",
         [] {
             moveto(0, 77);
             lineto(639, 77);
         }},
        {"steep line", [] { line(10, 400, 20, 100); }},
        {"shallow line", [] { line(600, 5, 10, 60); }},
        {"clipped line",
         [] {
             setviewport(100, 100, 150, 150, 1);
             line(-100, -300, 200, 500);
             setviewport(0, 0, 639, 479, 1);
         }},
        {"putpixel", [] { putpixel(639, 479, 9); }},
        {"bar", [] { bar(200, 300, 220, 310); }},
        {"outtextxy", [] { outtextxy(100, 470, "Mm"); }},
        {"clearviewport",
         [] {
             setviewport(30, 50, 40, 60, 1);
             clearviewport();
             setviewport(0, 0, 639, 479, 1);
         }},
    };
    setfillstyle(SOLID_FILL, 3);
    setcolor(14);
    for (const Call &c : calls) {
        auto before = vga().pixels;
        vga().take_changed_rows();
        vga().take_changed_rows(machine::Vga::Viewer::page); // a page is looking too
        c.draw();
        machine::Vga::Changes marked = vga().take_changes();
        machine::Vga::Changes page = vga().take_changes(machine::Vga::Viewer::page);
        EXPECT_TRUE(marked.first == page.first && marked.last == page.last)
            << c.what << ": the page's marks are the window's";
        int changed = 0, left = 640, top = 480, right = -1, bottom = -1;
        for (int y = 0; y < machine::Vga::height; ++y)
            for (int x = 0; x < machine::Vga::width; ++x)
                if (vga().pixels[y * machine::Vga::width + x] !=
                    before[y * machine::Vga::width + x]) {
                    ++changed;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    EXPECT_TRUE(marked.first[std::size_t(y)] <= x &&
                                x <= marked.last[std::size_t(y)])
                        << c.what << ": row " << y << " column " << x;
                }
        EXPECT_GT(changed, 0) << c.what;
        // Nor is much more marked: the rectangle drawn in, in whole blocks of columns (a
        // glyph's blank edge may lie outside what changed).
        for (int y = 0; y < machine::Vga::height; ++y) {
            if (!marked.row(y)) continue;
            EXPECT_TRUE(y >= top - 8 && y <= bottom + 8 &&
                        marked.first[std::size_t(y)] >= left - 15 &&
                        marked.last[std::size_t(y)] <= right + 15)
                << c.what << ": row " << y << " marked " << marked.first[std::size_t(y)] << ".."
                << marked.last[std::size_t(y)];
        }
    }
}

// A column of runs in one call draws exactly what moveto, setcolor and lineto per run draw,
// leaves the same position and colour, and marks the rows from the first to the last it
// drew: scans up and down, runs of one pixel and of many, gaps and overlaps between them,
// lines of no length, cut at the viewport or at the screen's edges.
TEST_F(Graphics, ColumnOfRunsIsTheLineCallsItReplaces) {
    struct Case {
        int left, top, right, bottom, clip; // viewport
        int x, y, step, length, count;      // the column, viewport coordinates
    } cases[] = {
        {0, 0, 639, 479, 1, 5, 256, -1, 1, 256},       // a waterfall line, scan up
        {0, 0, 639, 479, 1, 5, 0, 1, 1, 256},          // scan down
        {0, 0, 639, 479, 1, 7, 256, -16, 16, 256},     // 32 samples: off the top after 16 bins
        {0, 0, 639, 479, 1, 7, 0, 16, 16, 256},        // and off the bottom
        {20, 30, 600, 289, 1, 10, 256, -2, 2, 256},    // cut by the viewport at both ends
        {20, 30, 600, 289, 1, 10, 200, 8, 8, 10},      // past its bottom
        {20, 30, 600, 289, 1, -1, 100, -1, 1, 50},     // just left of it
        {20, 30, 600, 289, 1, 581, 100, 1, 1, 50},     // just right of it
        {20, 30, 600, 289, 1, 580, 259, 1, 1, 5},      // its bottom right corner
        {0, 0, 639, 479, 1, 639, 479, -4, 4, 200},     // up from the screen's corner
        {0, 0, 639, 479, 1, 0, -10, 3, 3, 200},        // down from above the screen
        {100, 100, 200, 200, 0, -50, -150, 4, 4, 200}, // clipping off: the screen cuts it
        {100, 100, 200, 200, 0, 600, 100, -8, 8, 50},
        {0, 0, 639, 479, 1, 3, 100, 3, 2, 40},   // gaps between the runs
        {0, 0, 639, 479, 1, 3, 100, -1, 3, 40},  // each run over the last
        {0, 0, 639, 479, 1, 3, 100, 2, 0, 40},   // length 0: two pixels up
        {0, 0, 639, 479, 1, 3, 300, -5, -3, 40}, // runs drawn upwards
        {0, 0, 639, 479, 1, 9, 9, 1, 1, 1},      // one point
        {0, 0, 639, 479, 1, 9, 900, -1, 1, 300}, // from below the screen
    };
    unsigned char colours[300];
    for (int i = 0; i < 300; ++i)
        colours[i] = (unsigned char)(i * 37 + 0x13); // high bits set: only the low four reach
    for (const Case &c : cases) {
        std::string what = std::to_string(c.x) + "," + std::to_string(c.y) + " step " +
                           std::to_string(c.step) + " length " + std::to_string(c.length) + " in " +
                           std::to_string(c.left) + "," + std::to_string(c.top);
        auto draw = [&](bool column) {
            setviewport(0, 0, 639, 479, 1);
            cleardevice();
            setviewport(c.left, c.top, c.right, c.bottom, c.clip);
            setcolor(2);
            moveto(1, 2);
            vga().take_changed_rows();
            if (column) {
                putcolumn(c.x, c.y, c.step, c.length, c.count, colours);
            } else {
                for (int i = 0; i < c.count; ++i) {
                    moveto(c.x, c.y + i * c.step);
                    setcolor(colours[i]);
                    lineto(c.x, c.y + i * c.step + c.length - 1);
                }
            }
            return vga().take_changed_rows();
        };
        std::bitset<machine::Vga::height> want = draw(false);
        auto pixels = vga().pixels;
        int x = getx(), y = gety(), colour = getcolor();
        std::bitset<machine::Vga::height> got = draw(true);
        EXPECT_TRUE(vga().pixels == pixels) << what;
        EXPECT_EQ(getx(), x) << what;
        EXPECT_EQ(gety(), y) << what;
        EXPECT_EQ(getcolor(), colour) << what;
        EXPECT_TRUE((want & ~got).none()) << what << ": a row drawn on is not marked";
        int first = machine::Vga::height, last = -1;
        for (int r = 0; r < machine::Vga::height; ++r)
            if (want[std::size_t(r)]) first = std::min(first, r), last = std::max(last, r);
        for (int r = 0; r < machine::Vga::height; ++r) {
            if (got[std::size_t(r)]) {
                EXPECT_TRUE(r >= first && r <= last) << what << ": row " << r << " marked";
            }
        }
    }
    // Without graphics nothing is drawn; the position and colour are left as the calls
    // leave them (lineto does not move then).
    closegraph();
    auto before = vga().pixels;
    putcolumn(4, 100, -2, 2, 30, colours);
    EXPECT_TRUE(vga().pixels == before);
    EXPECT_EQ(getx(), 4);
    EXPECT_EQ(gety(), 100 - 29 * 2);
    EXPECT_EQ(getcolor(), colours[29] & 15);
}

TEST_F(Graphics, TextIsDrawnFromItsTopLeftCornerAndClipped) {
    setviewport(100, 200, 639, 479, 1);
    setcolor(12);
    moveto(7, 9);
    outtextxy(8, 16, "Hi");
    EXPECT_EQ(getx(), 7); // the current position stays
    std::set<Point> want;
    for (int k = 0; k < 2; ++k)
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if (machine::font8x8[(unsigned char)"Hi"[k]][row] & (0x80 >> col))
                    want.insert({108 + 8 * k + col, 216 + row});
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(lit(), want);
    for (const Point &p : want)
        EXPECT_EQ(at(p.first, p.second), 12);

    // The glyph's clear pixels leave what was there; the viewport's edge cuts a glyph.
    cleardevice();
    setviewport(0, 0, 11, 479, 1);
    setfillstyle(SOLID_FILL, 1);
    bar(0, 0, 11, 7);
    outtextxy(4, 0, "H");
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) {
            int x = 4 + col;
            bool ink = machine::font8x8['H'][row] & (0x80 >> col);
            if (x > 11)
                EXPECT_EQ(at(x, row), 0);
            else
                EXPECT_EQ(at(x, row), ink ? 12 : 1);
        }
}

TEST_F(Graphics, FontsHoldTheAsciiGlyphs) {
    for (unsigned c = 0x21; c < 0x7F; ++c) {
        bool any8 = false, any16 = false;
        for (int r = 0; r < 8; ++r)
            any8 |= machine::font8x8[c][r] != 0;
        for (int r = 0; r < 16; ++r)
            any16 |= machine::font8x16[c][r] != 0;
        EXPECT_TRUE(any8 && any16) << c;
    }
    for (int r = 0; r < 16; ++r)
        EXPECT_EQ(machine::font8x16[' '][r], 0);
    EXPECT_NE(std::memcmp(machine::font8x8['O'], machine::font8x8['0'], 8), 0);
}

TEST_F(Graphics, PutPixelKeepsTheLowFourBits) {
    putpixel(1, 1, -1);
    putpixel(2, 1, 0x1A);
    EXPECT_EQ(getpixel(1, 1), 15u);
    EXPECT_EQ(getpixel(2, 1), 10u);
}

TEST_F(Graphics, PaletteCallsAndTheBiosDacCall) {
    setpalette(3, 0x2A);
    EXPECT_EQ(vga().palette[3], 0x2A);
    palettetype p{};
    getpalette(&p);
    EXPECT_EQ(p.size, 16);
    EXPECT_EQ(p.colors[3], 0x2A);
    p.colors[3] = -1; // -1 leaves an entry as it is
    p.colors[4] = 0x11;
    setallpalette(&p);
    EXPECT_EQ(vga().palette[3], 0x2A);
    EXPECT_EQ(vga().palette[4], 0x11);

    union REGS in {
    }, out{};
    in.x.ax = 0x1010;
    in.x.bx = 0x2A;
    in.h.dh = 10;
    in.h.ch = 20;
    in.h.cl = 63;
    int86(0x10, &in, &out);
    machine::Rgb6 c = vga().shown(3);
    EXPECT_EQ(c.r, 10);
    EXPECT_EQ(c.g, 20);
    EXPECT_EQ(c.b, 63);
    in = {};
    in.x.ax = 0x1015;
    in.x.bx = 0x2A;
    int86(0x10, &in, &out);
    EXPECT_EQ(out.h.dh, 10);
    EXPECT_EQ(out.h.ch, 20);
    EXPECT_EQ(out.h.cl, 63);
}

TEST_F(Graphics, ConsoleCharacterClearsItsCell) {
    setfillstyle(SOLID_FILL, 5);
    bar(0, 0, 639, 479);
    {
        std::lock_guard lock(vga().mutex);
        vga().draw_console_char(79, 29, 'A', 14); // the last cell of 80x30
        vga().draw_console_char(80, 0, 'A', 14);  // off the screen: ignored
        vga().draw_console_char(0, 30, 'A', 14);
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            bool ink = machine::font8x16['A'][y] & (0x80 >> x);
            EXPECT_EQ(at(632 + x, 464 + y), ink ? 14 : 0);
        }
    EXPECT_EQ(at(631, 464), 5);
    EXPECT_EQ(at(632, 463), 5);
    EXPECT_EQ(at(0, 479), 5);
}

TEST_F(Graphics, NothingIsDrawnWhileGraphicsModeIsOff) {
    closegraph();
    EXPECT_FALSE(vga().graphics);
    auto before = vga().pixels;
    auto palette = vga().palette;
    putpixel(1, 1, 15);
    setfillstyle(SOLID_FILL, 15);
    bar(0, 0, 639, 479);
    line(0, 0, 639, 479);
    outtextxy(0, 0, "X");
    cleardevice();
    clearviewport();
    setpalette(1, 0x3F);
    EXPECT_EQ(getpixel(1, 1), 0u);
    EXPECT_TRUE(vga().pixels == before);
    EXPECT_TRUE(vga().palette == palette);
}

// On a PC without a VGA: the entry reports an error once, and the first drawing call ends
// the program with status 1 and a message.
void draw_without_vga() {
    fresh_machine().vga.present = false;
    int driver = VGA;
    int mode = VGAHI;
    initgraph(&driver, &mode, "");
    if (graphresult() == grOk) std::exit(2);
    if (graphresult() != grOk) std::exit(3);
    if (machine::pc().vga.graphics) std::exit(4);
    setcolor(3); // not a drawing call
    putpixel(0, 0, 15);
    std::exit(0);
}

TEST(GraphicsDeathTest, DrawingAfterAFailedEntryEndsTheProgram) {
    EXPECT_EXIT(draw_without_vga(), ::testing::ExitedWithCode(1),
                "Graphics error: graphics mode could not be entered");
}

} // namespace
