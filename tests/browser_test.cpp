// The tests' browser driver (support/browser.h) against small pages of its own: values and
// errors out of the page, waits, a canvas read back pixel for pixel, keys reaching the page's
// listeners, pages over HTTP and their faults, and chromium's end. Each test starts one
// chromium (CTest runs every test in a process of its own), so related checks share a test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "free_port.h"
#include "support.h"
#include "support/browser.h"

using testing_support::Browser;
using testing_support::BrowserError;
using json = nlohmann::json;

namespace {

// Skips the test when chromium is missing; CI installs it (./test's package list).
#define NEED_CHROMIUM()                                                                            \
    if (Browser::executable().empty()) GTEST_SKIP() << "chromium is not installed"

// The message of the BrowserError that fn throws ("" when it throws none).
template <typename Fn> std::string error_of(Fn fn) {
    try {
        fn();
    } catch (const BrowserError &e) {
        return e.what();
    }
    return "";
}

std::string data_url(const std::string &html) {
    std::string url = "data:text/html,";
    for (unsigned char c : html) {
        if (std::isalnum(c) || std::strchr("-_.~", c))
            url += char(c);
        else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            url += hex;
        }
    }
    return url;
}

// A loopback HTTP server for one test: each path is a page, or a status line to answer, or
// a page sent only after a delay.
class PageServer {
  public:
    struct Page {
        std::string type = "text/html";
        std::string body;
        int status = 200;
        int delay_ms = 0;
    };
    explicit PageServer(std::map<std::string, Page> pages) : pages_(std::move(pages)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            throw std::runtime_error("no loopback port for the page server");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p = {listener_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept(listener_, nullptr, nullptr);
            if (c < 0) continue;
            // One connection at a time: the pages here are small, and a delayed one must not
            // hold up the others, so each is answered on a thread of its own.
            std::thread([this, c] { answer(c); }).detach();
        }
    }
    void answer(int c) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(c, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, std::size_t(n));
        }
        std::string path = request.substr(4, request.find(' ', 4) - 4);
        auto found = pages_.find(path);
        Page page = found != pages_.end() ? found->second : Page{"text/plain", "not here", 404};
        if (page.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(page.delay_ms));
        std::string reply = "HTTP/1.1 " + std::to_string(page.status) +
                            " X\r\nContent-Type: " + page.type +
                            "\r\nContent-Length: " + std::to_string(page.body.size()) +
                            "\r\nConnection: close\r\n\r\n" + page.body;
        (void)!write(c, reply.data(), reply.size());
        close(c);
    }

    std::map<std::string, Page> pages_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

TEST(BrowserDriver, EvaluatesValuesAndErrorsAndWaits) {
    NEED_CHROMIUM();
    Browser browser;
    browser.navigate(data_url("<body><p id=p>ready</p></body>"));
    struct Case {
        const char *expression;
        json value;
    } values[] = {
        {"1 + 1", 2},
        {"'a' + 'b'", "ab"},
        {"({x: [1, 2.5, null], y: {z: true}})",
         json{{"x", {1, 2.5, nullptr}}, {"y", {{"z", true}}}}},
        {"undefined", nullptr},
        {"Promise.resolve(7)", 7},
        {"new Promise(r => setTimeout(() => r('late'), 50))", "late"},
        {"document.getElementById('p').textContent", "ready"},
        // The page is in front: its frames and timers run at full rate.
        {"document.visibilityState", "visible"},
        {"[innerWidth, innerHeight]", {1024, 768}},
    };
    for (const Case &c : values)
        EXPECT_EQ(browser.evaluate(c.expression), c.value) << c.expression;

    struct Fault {
        const char *expression;
        const char *says;
    } faults[] = {
        {"(() => { throw new Error('boom'); })()", "Error: boom"},
        {"nosuch.x", "ReferenceError: nosuch is not defined"},
        {"1 +", "SyntaxError"},
        {"Promise.reject(new Error('refused'))", "Error: refused"},
        {"(() => { throw 'plain'; })()", "plain"},
    };
    for (const Fault &f : faults) {
        std::string error = error_of([&] { browser.evaluate(f.expression); });
        EXPECT_NE(error.find("threw"), std::string::npos) << f.expression << ": " << error;
        EXPECT_NE(error.find(f.says), std::string::npos) << f.expression << ": " << error;
    }
    // After a fault the page still answers.
    EXPECT_EQ(browser.evaluate("2 * 21"), 42);

    browser.evaluate("setTimeout(() => { window.flag = true; "
                     "document.body.append('CQ CQ DE G4ABC'); }, 150), 0");
    browser.wait_for("window.flag === true", 10);
    browser.wait_for_text("DE G4ABC", 10);
    // A condition that throws until what it reads exists is polled, not failed at once.
    browser.evaluate("setTimeout(() => { window.later = {n: 3}; }, 100), 0");
    browser.wait_for("window.later.n === 3", 10);

    auto started = std::chrono::steady_clock::now();
    std::string never = error_of([&] { browser.wait_for("window.never === 1", 0.3); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_NE(never.find("waited 0.3 s for `window.never === 1`; it stayed false"),
              std::string::npos)
        << never;
    std::string throwing = error_of([&] { browser.wait_for("window.missing.n", 0.2); });
    EXPECT_NE(throwing.find("(last: browser: evaluating"), std::string::npos) << throwing;
    EXPECT_NE(throwing.find("TypeError"), std::string::npos) << throwing;
    EXPECT_NE(error_of([&] { browser.wait_for_text("73 DE NOBODY", 0.2); }).find("73 DE NOBODY"),
              std::string::npos);
}

TEST(BrowserDriver, ReadsACanvasPixelForPixelAndShowsAPhoneScreen) {
    NEED_CHROMIUM();
    std::string dir = testing_support::temp_dir();
    // Every pixel its own: red from x, green from y, blue from both, alpha from x too; then
    // a block of a pure colour drawn by the 2d context over it.
    testing_support::write_file(dir + "/canvas.html", R"(<!doctype html>
<body style="margin:0"><canvas id="screen" width="640" height="480"></canvas><div id="d"></div>
<script>
const c = document.getElementById('screen'), g = c.getContext('2d');
const im = g.createImageData(640, 480);
for (let y = 0; y < 480; ++y)
  for (let x = 0; x < 640; ++x) {
    const i = (y * 640 + x) * 4;
    im.data[i] = x & 255; im.data[i + 1] = y & 255; im.data[i + 2] = (x ^ y) & 255;
    im.data[i + 3] = 255;
  }
g.putImageData(im, 0, 0);
g.fillStyle = 'rgb(0, 200, 30)';
g.fillRect(600, 440, 40, 40);
</script></body>)");
    Browser browser;
    browser.navigate("file://" + dir + "/canvas.html");
    testing_support::CanvasImage image = browser.canvas_rgba("#screen");
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 480);
    ASSERT_EQ(image.rgba.size(), 640u * 480u * 4u);
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            bool block = x >= 600 && y >= 440;
            std::array<std::uint8_t, 4> want =
                block ? std::array<std::uint8_t, 4>{0, 200, 30, 255}
                      : std::array<std::uint8_t, 4>{std::uint8_t(x & 255), std::uint8_t(y & 255),
                                                    std::uint8_t((x ^ y) & 255), 255};
            if (image.at(x, y) != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(image.at(x, y)[0])
                              << "," << int(image.at(x, y)[1]) << "," << int(image.at(x, y)[2]);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_NE(error_of([&] { image.at(640, 0); }).find("outside the 640x480 canvas"),
              std::string::npos);
    EXPECT_NE(error_of([&] { browser.canvas_rgba("#none"); }).find("no element matches #none"),
              std::string::npos);
    EXPECT_NE(error_of([&] { browser.canvas_rgba("#d"); }).find("#d is a DIV, not a canvas"),
              std::string::npos);

    // A phone's screen: a page made for it sees its size and a touch screen, and a
    // screenshot has it.
    browser.set_viewport(390, 844, true);
    browser.navigate(data_url("<meta name=viewport content='width=device-width'><p>73</p>"));
    EXPECT_EQ(
        browser.evaluate("[innerWidth, innerHeight, matchMedia('(pointer: coarse)').matches]"),
        json({390, 844, true}));
    browser.screenshot_png(dir + "/shot.png");
    std::string png = testing_support::read_file(dir + "/shot.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&](std::size_t at) {
        return (std::uint8_t(png[at]) << 24) | (std::uint8_t(png[at + 1]) << 16) |
               (std::uint8_t(png[at + 2]) << 8) | std::uint8_t(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 390u);
    EXPECT_EQ(be32(20), 844u);
    EXPECT_NE(error_of([&] {
                  browser.screenshot_png(dir + "/no/such/dir/shot.png");
              }).find("could not write the screenshot"),
              std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(BrowserDriver, PressesKeysThatReachThePageListeners) {
    NEED_CHROMIUM();
    Browser browser;
    browser.navigate(data_url(R"(<body><input id=line><script>
window.keys = [];
addEventListener('keydown', e => {
  window.keys.push([e.key, e.code, e.keyCode, e.shiftKey, e.ctrlKey, e.altKey].join('|'));
  // As a terminal page does: the function keys and Escape are the page's, not the browser's.
  if (e.key.startsWith('F') && e.key.length > 1 || e.key === 'Escape') e.preventDefault();
});
</script></body>)"));
    struct Case {
        const char *press;
        const char *seen; // key|code|keyCode|shift|ctrl|alt
    } cases[] = {
        {"F10", "F10|F10|121|false|false|false"},
        {"F1", "F1|F1|112|false|false|false"},
        {"Escape", "Escape|Escape|27|false|false|false"},
        {"Enter", "Enter|Enter|13|false|false|false"},
        {"a", "a|KeyA|65|false|false|false"},
        {"A", "A|KeyA|65|true|false|false"},
        {"Shift+b", "B|KeyB|66|true|false|false"},
        {"Ctrl+x", "x|KeyX|88|false|true|false"},
        {"Alt+x", "x|KeyX|88|false|false|true"},
        {"7", "7|Digit7|55|false|false|false"},
        {"/", "/|Slash|191|false|false|false"},
        {"?", "?|Slash|191|true|false|false"},
        {"Space", " |Space|32|false|false|false"},
        {"ArrowUp", "ArrowUp|ArrowUp|38|false|false|false"},
        {"Backspace", "Backspace|Backspace|8|false|false|false"},
    };
    for (const Case &c : cases) {
        browser.evaluate("window.keys = [], 0");
        browser.press_key(c.press);
        EXPECT_EQ(browser.evaluate("window.keys"), json::array({c.seen})) << c.press;
    }
    // Typed into a focused field, characters arrive as text.
    browser.evaluate("document.getElementById('line').focus(), 0");
    browser.type_text("cq de G4ABC/p 73?");
    EXPECT_EQ(browser.evaluate("document.getElementById('line').value"), "cq de G4ABC/p 73?");
    std::string unknown = error_of([&] { browser.press_key("Hyper"); });
    EXPECT_NE(unknown.find("no key is called 'Hyper'"), std::string::npos) << unknown;
    EXPECT_TRUE(browser.page_errors().empty());
    // Alt+F4 is the browser's: it closes the page, and what follows says so rather than hang.
    EXPECT_NE(error_of([&] { browser.press_key("Alt+F4"); }).find("the page was closed"),
              std::string::npos);
    EXPECT_NE(error_of([&] {
                  browser.evaluate("1");
              }).find("the page was closed; Runtime.evaluate cannot reach it"),
              std::string::npos);
}

TEST(BrowserDriver, LoadsPagesOverHttpAndKeepsWhatThePageSaid) {
    NEED_CHROMIUM();
    int refused = free_tcp_port();
    PageServer server({
        // The load event waits for the picture, which comes late.
        {"/", {"text/html", "<img id=i src=/slow.svg><script src=/app.js></script>"}},
        {"/slow.svg",
         {"image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg' width='7' height='5'></svg>",
          200, 400}},
        {"/app.js",
         {"text/javascript", "console.log('hello', 42, {a: 1}); console.error('bad thing');\n"
                             "setTimeout(() => { throw new Error('late boom'); }, 0);\n"
                             "Promise.reject(new Error('nobody caught'));\n"
                             "new WebSocket('ws://127.0.0.1:" +
                                 std::to_string(refused) + "/');\n"}},
        {"/gone", {"text/html", "gone", 410}},
    });
    Browser browser;
    browser.navigate(server.url("/"));
    EXPECT_EQ(browser.evaluate("[document.getElementById('i').complete, "
                               "document.getElementById('i').naturalWidth]"),
              json({true, 7}));
    auto has = [](const std::vector<std::string> &lines, const std::string &what) {
        for (const auto &l : lines)
            if (l.find(what) != std::string::npos) return true;
        return false;
    };
    // The page's timer throws a moment after its load.
    std::vector<std::string> errors = browser.page_errors();
    for (int i = 0; i < 100 && !has(errors, "late boom"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        errors = browser.page_errors();
    }
    EXPECT_TRUE(has(errors, "Uncaught Error: late boom (" + server.url("/app.js") + ":2)"))
        << testing::PrintToString(errors);
    EXPECT_TRUE(has(errors, "Uncaught (in promise) Error: nobody caught"))
        << testing::PrintToString(errors);
    std::vector<std::string> console = browser.console_messages();
    EXPECT_TRUE(has(console, "log: hello 42")) << testing::PrintToString(console);
    EXPECT_TRUE(has(console, "error: bad thing")) << testing::PrintToString(console);
    // The refused WebSocket is the browser's own report, kept beside the page's.
    for (int i = 0; i < 100 && !has(console, "WebSocket"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        console = browser.console_messages();
    }
    EXPECT_TRUE(has(console, "WebSocket connection to 'ws://127.0.0.1:" + std::to_string(refused)))
        << testing::PrintToString(console);
    // Cleared, what was said is gone (the browser may still report the refused socket once
    // more on a busy machine, so only those already seen are looked for).
    browser.clear_messages();
    EXPECT_FALSE(has(browser.page_errors(), "late boom"));
    EXPECT_FALSE(has(browser.page_errors(), "nobody caught"));
    EXPECT_FALSE(has(browser.console_messages(), "hello 42"));
    EXPECT_FALSE(has(browser.console_messages(), "bad thing"));

    struct Fault {
        std::string url;
        std::string says;
    } faults[] = {
        {server.url("/gone"), server.url("/gone") + " answered HTTP 410"},
        {server.url("/nothing"), "answered HTTP 404"},
        {"http://127.0.0.1:" + std::to_string(refused) + "/", "ERR_CONNECTION_REFUSED"},
        {"file:///nonexistent/page.html", "ERR_FILE_NOT_FOUND"},
    };
    for (const Fault &f : faults) {
        std::string error = error_of([&] { browser.navigate(f.url); });
        EXPECT_NE(error.find(f.says), std::string::npos) << f.url << ": " << error;
    }
    browser.navigate(server.url("/"));
    EXPECT_EQ(browser.evaluate("location.pathname"), "/");
}

TEST(BrowserDriver, SaysChromiumEndedAndLeavesNothingBehind) {
    NEED_CHROMIUM();
    int pid = -1;
    std::string profile;
    {
        Browser browser;
        pid = browser.pid();
        profile = browser.profile_dir();
        browser.navigate("about:blank");
        EXPECT_TRUE(testing_support::process_group_running(pid));
        EXPECT_TRUE(std::filesystem::exists(profile + "/profile"));
        // A page that never answers is a timeout, not a hang.
        std::string stuck = error_of([&] { browser.evaluate("new Promise(() => {})", 0.3); });
        EXPECT_NE(stuck.find("no answer to Runtime.evaluate within 0.3 s"), std::string::npos)
            << stuck;
        EXPECT_EQ(browser.evaluate("'still here'"), "still here");

        kill(pid, SIGKILL);
        auto started = std::chrono::steady_clock::now();
        std::string ended = error_of([&] { browser.evaluate("1"); });
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_NE(ended.find("chromium ended on signal 9"), std::string::npos) << ended;
        EXPECT_NE(error_of([&] { browser.navigate("about:blank"); }).find("chromium ended"),
                  std::string::npos);
    }
    // Its whole process group is gone, and its profile with it.
    EXPECT_FALSE(testing_support::process_group_running(pid));
    EXPECT_FALSE(std::filesystem::exists(profile));
}
