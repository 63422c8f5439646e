// A real headless browser for the tests of the station's page: Debian's chromium, driven
// over its DevTools protocol on two pipes (--remote-debugging-pipe: commands on its fd 3,
// replies and events on its fd 4, each message JSON ended by a NUL byte). One Browser is one
// chromium process with a profile of its own and one page; it loads URLs, evaluates
// JavaScript, reads a canvas's pixels, presses keys and keeps the page's console messages and
// errors. Every wait has a time limit; a failure throws BrowserError with a message that
// says what was waited for and what chromium said. The destructor kills chromium's process
// group and removes its profile, also when a test fails.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_support {

struct BrowserError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A canvas's pixels as getImageData gives them: rows top to bottom, 4 bytes a pixel
// (red, green, blue, alpha), not premultiplied.
struct CanvasImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    std::array<std::uint8_t, 4> at(int x, int y) const;
};

// Whether a process of group pgid runs (a zombie does not count).
bool process_group_running(int pgid);

class Browser {
  public:
    struct Options {
        int width = 1024; // the window, and so the page's viewport
        int height = 768;
        double start_seconds = 60;   // for chromium to start and give a page
        double command_seconds = 30; // for any one command's reply
    };

    // The chromium binary, or "" when it is not installed (tests then skip; CI installs it).
    static std::string executable();

    Browser() : Browser(Options{}) {}
    explicit Browser(const Options &options);
    ~Browser();
    Browser(const Browser &) = delete;
    Browser &operator=(const Browser &) = delete;

    // Loads url (http://, file://, data:, about:blank) and waits for its load event; a URL
    // that cannot be loaded (refused, not found) throws with chromium's reason.
    void navigate(const std::string &url, double timeout_seconds = 30);

    // Evaluates an expression in the page and returns its value by value; a promise is
    // awaited. An exception thrown (or a promise rejected) throws, with its text.
    nlohmann::json evaluate(const std::string &expression, double timeout_seconds = 30);

    // Polls condition (an expression) until it is truthy; throws after timeout_seconds,
    // naming the condition and the last exception it threw, if any.
    void wait_for(const std::string &condition, double timeout_seconds);
    // Waits until the page's text (document.body.innerText) holds text.
    void wait_for_text(const std::string &text, double timeout_seconds);

    // The pixels of the first canvas that matches the CSS selector (2d context).
    CanvasImage canvas_rgba(const std::string &selector);

    // Presses and releases a key in the page: a character ("a", "A", "7", " ", "/") or a
    // named key ("F1".."F12", "Escape", "Enter", "Tab", "Backspace", "Delete", "Insert",
    // "Home", "End", "PageUp", "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
    // "Space"), after any of the prefixes "Shift+", "Ctrl+", "Alt+", "Meta+". The listener
    // sees key, code and keyCode as a US keyboard gives them. An unknown name throws. As in a
    // desktop browser, some keys are the browser's whatever the page does: Alt+F4 closes
    // the page (what follows then fails, saying so).
    void press_key(const std::string &key);
    // Presses each character of text in turn.
    void type_text(const std::string &text);

    // Emulates a screen of w x h CSS pixels (a phone's when mobile: touch, mobile viewport).
    void set_viewport(int width, int height, bool mobile, double device_scale = 1);

    // Writes a PNG of the viewport to path, for looking at a failure.
    void screenshot_png(const std::string &path);

    // What the page said on its console ("log: text", "error: text", ...), and the browser's
    // own reports such as a failed request or WebSocket ("network error: text"), oldest
    // first. Both first take in everything chromium sent up to now.
    std::vector<std::string> console_messages();
    // Exceptions no script caught and promises rejected with no handler, each with its
    // source and line when known.
    std::vector<std::string> page_errors();
    void clear_messages();

    // A DevTools command to the page (session) or to the browser itself; returns its result.
    nlohmann::json command(const std::string &method, const nlohmann::json &params = {},
                           double timeout_seconds = -1, bool to_browser = false);

    int pid() const { return pid_; }
    const std::string &profile_dir() const { return dir_; }
    double start_ms() const { return start_ms_; } // launch until the page was ready

  private:
    void send(const std::string &method, const nlohmann::json &params, bool to_browser, int id);
    void write_all(const std::string &data, double deadline);
    bool read_some(double deadline); // false on timeout
    void take_in();
    void note_end(); // what chromium has sent, without handling it
    void dispatch(const nlohmann::json &message);
    [[noreturn]] void fail(const std::string &what);
    std::string chromium_said() const;
    void sync();
    void kill_chromium();

    Options options_;
    int pid_ = -1;
    int to_chromium_ = -1;
    int from_chromium_ = -1;
    std::string dir_;
    std::string session_;
    std::string input_;
    int next_id_ = 1;
    int awaited_id_ = 0;
    nlohmann::json reply_;
    bool replied_ = false;
    int loads_ = 0;
    std::string lost_; // why the page can no longer be reached
    bool ended_ = false;
    int end_status_ = 0;
    double start_ms_ = 0;
    std::vector<std::string> console_;
    std::vector<std::string> errors_;
};

} // namespace testing_support
