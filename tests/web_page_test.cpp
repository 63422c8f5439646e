// The station's page in a real browser (headless chromium): the canvas holds the screen
// pixel for pixel, the transcript grows as the band is read, keys typed in the page reach
// the system (F10 saves a picture), a key with a wrong token is refused, and a page
// without --serve-keys says it is read-only. The station runs on the virtual clock and
// takes its samples from a FIFO the test writes, so its screen stands still while the
// test looks at it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "free_port.h"
#include "platform/host/run/demo_station.h"
#include "receive_support.h"
#include "served_station.h"
#include "support.h"
#include "support/browser.h"

using namespace testing_support;

namespace {

// An FS0.PIX saved off the demo's waterfall, made once.
const std::string &saved_picture() {
    static const std::string picture = [] {
        std::string dir = temp_dir();
        write_file(dir + "/DEFAULT.TXT", host::demo_station_settings());
        RunResult run =
            run_script(dir, "line 2\nwait 40\nkey F10\nwait 2\nkey Esc\nwait text\nline 7\n",
                       {"--rx", "demo"});
        EXPECT_EQ(run.status, 0) << run.err;
        return read_file(dir + "/FS0.PIX");
    }();
    return picture;
}

// The screen the key script snapped, once it is written whole.
std::vector<std::uint8_t> snapped(const std::string &path) {
    for (int i = 0; i < 200; ++i) {
        std::vector<std::uint8_t> rgb = receive_support::read_png_rgb(path);
        if (!rgb.empty()) return rgb;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// Waits until the canvas has been drawn and stays as it is for a moment; returns it.
CanvasImage settled_canvas(Browser &browser) {
    browser.wait_for("window.mthellScreen && window.mthellScreen.frames > 0", 20);
    int frames = -1;
    for (int i = 0; i < 50; ++i) {
        int now = browser.evaluate("window.mthellScreen.frames").get<int>();
        if (now == frames) break;
        frames = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return browser.canvas_rgba("#screen");
}

// The pixels of a canvas that differ from an RGB snapshot of the screen.
int differing_pixels(const CanvasImage &canvas, const std::vector<std::uint8_t> &rgb) {
    if (canvas.width != 640 || canvas.height != 480 || rgb.size() != 640u * 480 * 3) return -1;
    int differ = 0;
    for (std::size_t i = 0; i < 640u * 480; ++i)
        for (int c = 0; c < 3; ++c)
            if (canvas.rgba[i * 4 + std::size_t(c)] != rgb[i * 3 + std::size_t(c)]) {
                ++differ;
                break;
            }
    return differ;
}

} // namespace

// The page on a phone-sized screen: a saved picture's replay in the canvas exactly as the
// station shows it; then keys typed in the page leave the replay and start the waterfall,
// the band's lines appear in the transcript, and F10 pressed in the page saves a picture.
// A key with a wrong token is refused and traced.
TEST(WebPage, ShowsTheScreenAndTranscriptAndTakesKeys) {
    if (Browser::executable().empty()) GTEST_SKIP() << "chromium is not installed";
    const std::string &picture = saved_picture();
    ASSERT_FALSE(picture.empty());
    ServedSetup setup;
    setup.keys = "line 3\nsnap replay\nhold\n";
    setup.extra = {"--serve-keys"};
    setup.files = {{"FS0.PIX", picture}};
    ServedStation station(setup);
    std::vector<std::uint8_t> replay = snapped(station.dir + "/replay.png");
    ASSERT_FALSE(replay.empty()) << station.err();
    std::string token = station.token();

    Browser browser;
    browser.set_viewport(390, 844, true, 3);
    browser.navigate(station.url() + "#key=" + token);
    EXPECT_EQ(differing_pixels(settled_canvas(browser), replay), 0);
    // Scaled to the phone's width, not wider than it.
    EXPECT_LE(browser.evaluate("document.getElementById('screen').getBoundingClientRect().width")
                  .get<double>(),
              390);
    browser.wait_for_text("keys go to the station", 10);
    // The token left the address bar.
    EXPECT_EQ(browser.evaluate("location.hash").get<std::string>(), "");

    // Any key ends the replay; 2 and Enter start the waterfall.
    browser.press_key("Escape");
    browser.wait_for("document.getElementById('screen-name').textContent === 'menu'", 20);
    browser.press_key("2");
    browser.press_key("Enter");
    browser.wait_for("document.getElementById('screen-name').textContent === 'receive'", 20);
    station.feed(demo_signal());
    station.keep_quiet();
    // The lines read while the page is open come as events; a page opened later has them
    // from /transcript.
    browser.wait_for_text("CQ CQ DE MTHELL", 30);
    const std::string count = "document.querySelectorAll('#transcript div').length";
    browser.wait_for(count + " >= 30", 30);
    std::string first = browser.evaluate("document.querySelector('#transcript div').textContent");
    EXPECT_EQ(first.rfind("1970-01-01T00:00:00Z fast 9", 0), 0u) << first;
    int lines = browser.evaluate(count).get<int>();
    browser.navigate(station.url());
    browser.wait_for(count + " >= " + std::to_string(lines), 30);
    EXPECT_EQ(browser.evaluate("document.querySelector('#transcript div').textContent")
                  .get<std::string>(),
              first);
    browser.wait_for_text("keys go to the station", 10);

    // F10 saves the waterfall (the file after FS0.PIX); its PNG is listed in the page.
    browser.press_key("F10");
    browser.wait_for("document.querySelectorAll('#pictures li').length > 0", 30);
    EXPECT_TRUE(file_exists(station.dir + "/FS1.PIX"));
    EXPECT_TRUE(read_file(station.dir + "/FS0.PIX") == picture);

    nlohmann::json refused =
        browser.evaluate("fetch('/key', {method: 'POST', headers: {'X-Mthell-Token': 'f00d'},"
                         " body: JSON.stringify({keys: ['Esc']})}).then((r) => r.status)");
    EXPECT_EQ(refused.get<int>(), 403);
    EXPECT_TRUE(browser.page_errors().empty()) << browser.page_errors().front();

    EXPECT_EQ(station.end(), 0) << station.err();
    std::string trace = read_file(station.dir + "/trace.txt");
    EXPECT_NE(trace.find("web-key-refused"), std::string::npos);
}

// Without --serve-keys the page says it is read-only and sends no key. (The station waits
// on its rx input, which the test never feeds, so its held run goes on.)
TEST(WebPage, IsReadOnlyWithoutKeys) {
    if (Browser::executable().empty()) GTEST_SKIP() << "chromium is not installed";
    ServedStation station;
    Browser browser;
    browser.navigate(station.url() + "#key=guessed");
    browser.wait_for("document.getElementById('keys-state').textContent === 'read-only'", 20);
    EXPECT_TRUE(browser.evaluate("document.getElementById('buttons').hidden").get<bool>());
    settled_canvas(browser);
    browser.press_key("Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string trace = read_file(station.dir + "/trace.txt");
    EXPECT_EQ(trace.find("web-key"), std::string::npos) << "the page sent a key";
}
