// The page's screen feed without a server: a client's messages, decoded as the page decodes
// them, give exactly the window's pixels, first whole and then by changes (drawing, palette
// and DAC, a mode change, the text cursor); a slow client gets the latest screen in one
// bounded message; clients are independent; and the page's marks leave the window's alone.
#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "platform/conio.h"
#include "platform/graphics.h"
#include "platform/host/display/screen_compose.h"
#include "platform/host/web/screen_feed.h"
#include "support.h"

using namespace testing_support;

namespace {

using host::web::Message;
using host::web::ScreenFeed;
using host::web::Stream;
constexpr auto no_wait = std::chrono::milliseconds(0);

// What the page keeps: the canvas and the colour table, and what it is told by a message.
struct Canvas {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint32_t> table;
    int rects = 0;

    static int u16(const std::vector<std::uint8_t> &b, std::size_t at) {
        return b.at(at) | b.at(at + 1) << 8;
    }

    // Applies one binary message; a fault in it fails the test.
    void apply(const std::vector<std::uint8_t> &m) {
        ASSERT_GE(m.size(), 8u);
        ASSERT_EQ(m[0], 'S');
        int flags = m[1], w = u16(m, 2), h = u16(m, 4);
        std::size_t at = 14; // past the kind, flags, size and the time taken
        if (flags & 1) {
            width = w;
            height = h;
            pixels.assign(std::size_t(w) * h, 0xDEAD00);
        }
        ASSERT_EQ(w, width) << "a size change comes whole";
        ASSERT_EQ(h, height);
        if (flags & 2) {
            std::size_t count = std::size_t(m.at(at)) + 1;
            ++at;
            table.clear();
            for (std::size_t i = 0; i < count; ++i, at += 3)
                table.push_back(std::uint32_t(m.at(at)) << 16 | m.at(at + 1) << 8 | m.at(at + 2));
        }
        rects = u16(m, at);
        at += 2;
        std::vector<std::uint8_t> body(m.begin() + long(at), m.end());
        if (flags & 4) {
            std::vector<std::uint8_t> out(std::size_t(w) * h * 3 + 16 * std::size_t(rects) + 64);
            uLongf size = out.size();
            ASSERT_EQ(uncompress(out.data(), &size, body.data(), uLong(body.size())), Z_OK);
            out.resize(size);
            body = out;
        }
        std::size_t p = 0;
        for (int r = 0; r < rects; ++r) {
            int x = u16(body, p), y = u16(body, p + 2), rw = u16(body, p + 4),
                rh = u16(body, p + 6);
            p += 8;
            ASSERT_LE(x + rw, width);
            ASSERT_LE(y + rh, height);
            for (int yy = 0; yy < rh; ++yy)
                for (int xx = 0; xx < rw; ++xx) {
                    std::uint32_t colour;
                    if (flags & 8) {
                        colour =
                            std::uint32_t(body.at(p)) << 16 | body.at(p + 1) << 8 | body.at(p + 2);
                        p += 3;
                    } else {
                        std::size_t index = body.at(p++);
                        ASSERT_LT(index, table.size());
                        colour = table[index];
                    }
                    pixels[std::size_t(y + yy) * width + x + xx] = colour;
                }
        }
        EXPECT_EQ(p, body.size()) << "nothing after the rectangles";
    }

    // Takes every message the stream has now; the binary ones are applied, the last state
    // is kept. The count of binary messages.
    int take(Stream &s, std::string *state = nullptr) {
        int n = 0;
        Message m;
        while (s.next(m, no_wait)) {
            if (m.binary) {
                apply(m.bytes);
                ++n;
                last_bytes = m.bytes.size();
            } else if (state) {
                *state = std::string(m.bytes.begin(), m.bytes.end());
            }
        }
        return n;
    }
    std::size_t last_bytes = 0;
};

// The window's picture of the screen now.
std::vector<std::uint32_t> shown(bool cursor_on, int &w, int &h) {
    std::vector<std::uint32_t> pixels;
    host::compose_frame(machine::pc().vga, cursor_on, pixels, w, h);
    return pixels;
}

void expect_shown(const Canvas &c, bool cursor_on, const char *what) {
    int w, h;
    std::vector<std::uint32_t> want = shown(cursor_on, w, h);
    ASSERT_EQ(c.width, w) << what;
    ASSERT_EQ(c.height, h) << what;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
        wrong += want[i] != c.pixels[i];
    EXPECT_EQ(wrong, 0u) << what << ": pixels differ from the window's";
}

class ScreenFeedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fresh_machine();
        feed = std::make_unique<ScreenFeed>(
            machine::pc(), "band.wav", ScreenFeed::Config{false, std::chrono::milliseconds(50)});
    }
    void TearDown() override {
        if (machine::pc().vga.graphics) closegraph();
    }
    static void graphics_on() {
        int driver = VGA, mode = VGAHI;
        initgraph(&driver, &mode, "");
        ASSERT_EQ(graphresult(), grOk);
    }
    // A waterfall-like picture: lines of every colour, text.
    static void draw_picture() {
        for (int y = 0; y < 300; ++y) {
            setcolor(y % 16);
            line(0, y, 639, y);
        }
        setcolor(14);
        outtextxy(10, 400, "CQ DE G4ABC");
    }
    std::unique_ptr<ScreenFeed> feed;
};

TEST_F(ScreenFeedTest, GraphicsArriveWholeThenByChangesExactlyAsTheWindowShowsThem) {
    graphics_on();
    draw_picture();
    auto client = feed->open();
    Canvas canvas;
    EXPECT_EQ(canvas.take(*client), 0) << "nothing before the feed has looked";
    feed->update(true);
    ASSERT_EQ(canvas.take(*client), 1);
    EXPECT_EQ(canvas.rects, 1);
    expect_shown(canvas, true, "first message");
    EXPECT_LT(canvas.last_bytes, 640u * 480 / 20) << "the whole screen is compressed";

    // Each change in turn, then one look: the canvas is the window's picture again.
    struct Change {
        const char *what;
        void (*make)();
    } changes[] = {
        {"a waterfall line",
         [] {
             for (int x = 0; x < 256; ++x)
                 putpixel(100 + x, 320, x % 16);
         }},
        {"two places far apart",
         [] {
             putpixel(5, 5, 9);
             putpixel(630, 470, 12);
         }},
        {"a bar",
         [] {
             setfillstyle(SOLID_FILL, 3);
             bar(200, 100, 260, 180);
         }},
        {"a palette register", [] { setpalette(3, 0x3C); }},
        {"a DAC register", [] { machine::pc().vga.set_dac(0x3C, 10, 20, 30); }},
        {"a drawing call that changes nothing", [] { putpixel(5, 5, 9); }},
    };
    for (const Change &c : changes) {
        c.make();
        feed->update(true);
        canvas.take(*client);
        expect_shown(canvas, true, c.what);
    }
    // A waterfall line is one small rectangle.
    for (int x = 0; x < 256; ++x)
        putpixel(100 + x, 321, (x * 7) % 16);
    feed->update(true);
    ASSERT_EQ(canvas.take(*client), 1);
    EXPECT_EQ(canvas.rects, 1);
    EXPECT_LT(canvas.last_bytes, 400u);
    expect_shown(canvas, true, "second line");
    // Nothing changed: nothing is sent.
    feed->update(true);
    EXPECT_EQ(canvas.take(*client), 0);
}

TEST_F(ScreenFeedTest, TextScreenItsCursorBlinkAndModeChangesArriveExactly) {
    textcolor(14);
    textbackground(1);
    gotoxy(3, 2);
    cputs("MT-Hell menu");
    auto client = feed->open();
    Canvas canvas;
    feed->update(true);
    canvas.take(*client);
    EXPECT_EQ(canvas.height, 400);
    expect_shown(canvas, true, "text screen, cursor on");

    feed->update(false); // the cursor blinks off: only its cell is sent
    ASSERT_EQ(canvas.take(*client), 1);
    EXPECT_EQ(canvas.rects, 1);
    EXPECT_LT(canvas.last_bytes, 100u);
    expect_shown(canvas, false, "cursor off");

    cputs(" 7 exit");
    feed->update(false);
    canvas.take(*client);
    expect_shown(canvas, false, "more text");

    graphics_on(); // 640x400 to 640x480, sent whole
    draw_picture();
    feed->update(true);
    canvas.take(*client);
    expect_shown(canvas, true, "graphics after text");
    closegraph();
    feed->update(true);
    canvas.take(*client);
    expect_shown(canvas, true, "text after graphics");
}

// A client that takes nothing while a hundred lines are drawn gets one message with the
// latest screen, no larger than the changed band; a second client that took every update
// is not held back by it, and a client opened later starts with the whole screen.
TEST_F(ScreenFeedTest, SlowClientGetsTheLatestStateInOneBoundedMessageAndClientsAreIndependent) {
    graphics_on();
    draw_picture();
    auto slow = feed->open(), quick = feed->open();
    Canvas slow_canvas, quick_canvas;
    feed->update(true);
    slow_canvas.take(*slow);
    quick_canvas.take(*quick);
    int quick_messages = 0;
    for (int line = 0; line < 100; ++line) {
        for (int x = 0; x < 640; ++x)
            putpixel(x, 330 + line % 20, (x + line) % 16);
        feed->update(true);
        quick_messages += quick_canvas.take(*quick);
        if (line == 50) expect_shown(quick_canvas, true, "quick client midway");
    }
    EXPECT_EQ(quick_messages, 100);
    expect_shown(quick_canvas, true, "quick client");
    EXPECT_EQ(slow_canvas.take(*slow), 1);
    expect_shown(slow_canvas, true, "slow client");
    EXPECT_LE(slow_canvas.rects, 2) << "rows 330-349 lie in two bands";
    EXPECT_LT(slow_canvas.last_bytes, 640u * 20);

    auto late = feed->open();
    Canvas late_canvas;
    EXPECT_EQ(late_canvas.take(*late), 1);
    expect_shown(late_canvas, true, "late client");

    // A closed stream gives nothing more; the others go on.
    quick->close();
    putpixel(1, 1, 4);
    feed->update(true);
    Message m;
    EXPECT_FALSE(quick->next(m, std::chrono::milliseconds(10)));
    EXPECT_EQ(slow_canvas.take(*slow), 1);
}

TEST_F(ScreenFeedTest, StateTellsTheScreenSourceAndClockWhenItChangesAndWhenDue) {
    machine::Clock &clock = machine::pc().clock;
    clock.schedule(machine::ns_per_second * 65, [] {});
    clock.advance(); // 1970-01-01T00:01:05Z
    auto client = feed->open();
    Canvas canvas;
    std::string text;
    feed->update_state(true);
    feed->update(true);
    canvas.take(*client, &text);
    auto state = nlohmann::json::parse(text);
    EXPECT_EQ(state["type"], "state");
    EXPECT_EQ(state["screen"], "menu");
    EXPECT_EQ(state["source"], "band.wav");
    EXPECT_TRUE(state["dial"].is_null());
    EXPECT_EQ(state["tx"], false);
    EXPECT_EQ(state["ptt"], false);
    EXPECT_EQ(state["utc"], "1970-01-01T00:01:05Z");
    EXPECT_EQ(state["version"], MTHELL_VERSION);

    text.clear();
    feed->update_state(false); // nothing changed, not due
    canvas.take(*client, &text);
    EXPECT_EQ(text, "");
    graphics_on(); // graphics without the card capturing: the picture replay, once seen twice
    feed->update_state(false);
    feed->update_state(false);
    canvas.take(*client, &text);
    ASSERT_NE(text, "");
    EXPECT_EQ(nlohmann::json::parse(text)["screen"], "pictures");
}

// Each display takes its own marks: the page taking them leaves the window's, and a page
// that is not looking costs the drawing no fresh marks or wake-ups.
TEST(ScreenMarks, EachDisplayTakesItsOwnMarks) {
    using Viewer = machine::Vga::Viewer;
    auto vga = std::make_unique<machine::Vga>();
    vga->set_graphics_mode();
    vga->take_changed_rows(Viewer::window);
    std::uint64_t page_before = vga->page_version.load();
    vga->touch_rows(7, 9);
    EXPECT_EQ(vga->page_version.load(), page_before) << "no page is looking";
    EXPECT_EQ(vga->take_changed_rows(Viewer::page).count(), std::size_t(machine::Vga::height))
        << "a page that starts looking sees everything";

    std::uint64_t window_before = vga->version.load();
    vga->touch_rows(31, 33); // across two words of marks
    vga->touch_rows(479, 479);
    EXPECT_EQ(vga->page_version.load(), page_before + 2);
    std::bitset<machine::Vga::height> want;
    for (int r : {7, 8, 9, 31, 32, 33, 479})
        want.set(std::size_t(r));
    std::bitset<machine::Vga::height> page_want;
    for (int r : {31, 32, 33, 479})
        page_want.set(std::size_t(r));
    EXPECT_EQ(vga->take_changed_rows(Viewer::page), page_want);
    EXPECT_EQ(vga->take_changed_rows(Viewer::page).count(), 0u);
    EXPECT_EQ(vga->take_changed_rows(), want) << "the page took only its own";
    EXPECT_GT(vga->version.load(), window_before);

    // Rows still marked for both: no new version for either.
    vga->touch_rows(100, 100);
    std::uint64_t w = vga->version.load(), p = vga->page_version.load();
    vga->touch_rows(100, 100);
    EXPECT_EQ(vga->version.load(), w);
    EXPECT_EQ(vga->page_version.load(), p);
    // Marked for the window only: the page's version moves, the window's does not.
    vga->take_changed_rows(Viewer::page);
    vga->touch_rows(100, 100);
    EXPECT_EQ(vga->version.load(), w);
    EXPECT_EQ(vga->page_version.load(), p + 1);

    vga->stop_viewing(Viewer::page);
    vga->take_changed_rows();
    vga->touch_rows(200, 210);
    EXPECT_EQ(vga->page_version.load(), p + 1);
    vga->touch(); // a whole-screen change wakes both
    EXPECT_EQ(vga->page_version.load(), p + 2);
}

} // namespace

namespace {

// The feed's own thread, on the wall clock: it runs while a client is connected, sends the
// screen and its changes and the state, and stops with the last client, the page's marks
// set again so drawing does not mark for it.
TEST(ScreenFeedThread, SendsWhileAClientIsConnected) {
    fresh_machine();
    int driver = VGA, mode = VGAHI;
    initgraph(&driver, &mode, "");
    ScreenFeed feed(machine::pc(), "demo");
    constexpr auto patience = std::chrono::seconds(5);
    Canvas canvas;
    {
        auto client = feed.open();
        Message m;
        ASSERT_TRUE(client->next(m, patience));
        ASSERT_TRUE(m.binary);
        canvas.apply(m.bytes);
        expect_shown(canvas, true, "from the thread");
        bool state = false;
        for (int i = 0; i < 4 && !state; ++i)
            state = client->next(m, patience) && !m.binary;
        EXPECT_TRUE(state) << "a state message within a second or so";
        {
            auto lock = machine::pc().vga.drawing_lock();
            machine::pc().vga.pixels[100 * 640 + 7] = 12;
        }
        machine::pc().vga.touch_rows(100, 100);
        bool drawn = false;
        for (int i = 0; i < 4 && !drawn; ++i)
            if (client->next(m, patience) && m.binary) {
                canvas.apply(m.bytes);
                drawn = true;
            }
        ASSERT_TRUE(drawn);
        expect_shown(canvas, true, "a change from the thread");
    }
    std::uint64_t page = machine::pc().vga.page_version.load();
    machine::pc().vga.touch_rows(200, 220);
    EXPECT_EQ(machine::pc().vga.page_version.load(), page) << "no page looks after the last client";
    closegraph();
}

} // namespace
