/*
 * Drives a headless chromium for page tests, speaking the DevTools protocol over two pipes as JSON
 * messages that end with a zero byte. The constructor starts the process, attaches to one page and
 * enables its events; after that, command() sends a message and runs read_some() until the reply
 * with its id arrives. Events met on the way go to dispatch(), which records console lines, page
 * errors, finished loads and the loss of the page. Events are thus handled only while a call is
 * waiting. Failures become a BrowserError through fail(), and kill_chromium() ends the process
 * group and deletes its folder.
 */
#include "support/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace testing_support {

namespace {

using json = nlohmann::json;

// A steady clock, so a change of the system time moves no deadline. Its zero point has no meaning;
// only differences do.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Rounds up, so that the last fraction of a millisecond does not become a poll of 0 that spins:
// 0.0004 s left gives 1. A deadline that has passed gives 0, which makes poll return at once.
int millis_until(double deadline) {
    double left = deadline - now_seconds();
    return left <= 0 ? 0 : int(left * 1000) + 1;
}

// An expression as the messages quote it: on one line and not too long to read.
std::string quoted(const std::string &expression) {
    std::string s = expression.substr(0, 160);
    std::replace(s.begin(), s.end(), '\n', ' ');
    if (s.size() < expression.size()) s += "...";
    return "`" + s + "`";
}

// A text without a newline comes back whole, since find then gives npos.
std::string first_line(const std::string &text) {
    return text.substr(0, text.find('\n'));
}

// %g drops needless zeros: 30.0 reads "30 s" and 0.5 reads "0.5 s".
std::string seconds_text(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g s", seconds);
    return buffer;
}

// Each character adds 6 bits, and a byte is taken off whenever 8 or more are waiting. For "TW" the
// values 19 and 22 make 19 * 64 + 22 = 1238 with 12 bits held; 1238 >> 4 is 77, the byte 'M', and
// 4 bits wait for the next character. Older bits stay in the accumulator but are cut off by the
// conversion to a byte.
std::vector<std::uint8_t> base64_decode(const std::string &text) {
    static const auto table = [] {
        std::array<int, 256> t;
        // Whatever is not in the alphabet keeps -1 and is skipped, which takes care of line breaks
        // as well as '='.
        t.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[std::uint8_t(alphabet[i])] = i;
        return t;
    }();
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        int v = table[std::uint8_t(c)];
        if (v < 0) continue; // padding
        bits = (bits << 6) | unsigned(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(std::uint8_t(bits >> count));
        }
    }
    return out;
}

// A remote object of a console call or an exception, as text.
std::string object_text(const json &o) {
    // Strings are given without JSON quotes, so a logged hello reads hello. Values such as NaN or
    // Infinity have no JSON form and come as unserializableValue; objects and functions usually
    // have just a description.
    if (o.contains("value"))
        return o["value"].is_string() ? o["value"].get<std::string>() : o["value"].dump();
    if (o.contains("unserializableValue")) return o["unserializableValue"].get<std::string>();
    if (o.contains("description")) return o["description"].get<std::string>();
    return o.value("type", "?");
}

// What an exception's details say: "Uncaught Error: boom" and, when known, where.
std::string exception_text(const json &details, bool with_place) {
    std::string text = details.value("text", "exception");
    if (details.contains("exception")) {
        // The description of an Error carries its whole stack, so only the first line is kept.
        std::string what = first_line(object_text(details["exception"]));
        if (!what.empty()) text += " " + what;
    }
    std::string url = details.value("url", "");
    // The protocol counts lines from 0, hence the + 1: lineNumber 11 is shown as 12.
    if (with_place && !url.empty())
        text += " (" + url.substr(0, 120) + ":" +
                std::to_string(details.value("lineNumber", 0) + 1) + ")";
    return text;
}

// One key in the terms of the protocol's key events. named_key and character_key fill it in, and
// press_key adds the modifiers.
struct Key {
    // The DOM's key value, which depends on Shift: "a" or "A".
    std::string key;
    // The physical key, the same with and without Shift: "KeyA" for both.
    std::string code;
    // The Windows virtual key code, 0 for a character that has no US key.
    int vk = 0;
    std::string text; // what the key types, if anything
    // True when the character itself needs Shift on a US keyboard, such as "A" or "?"; press_key
    // then sets the Shift modifier unasked.
    bool shifted = false;
};

// Names are matched exactly, including case. No match gives nullopt, and press_key then tries the
// name as a single character.
std::optional<Key> named_key(const std::string &name) {
    struct Named {
        const char *name;
        const char *code;
        int vk;
        const char *text;
    };
    // An empty text means that the key types nothing and is sent as a raw key press. Enter carries
    // "\r", which makes the page receive a character as well.
    static const Named keys[] = {
        {"Escape", "Escape", 27, ""},
        {"Enter", "Enter", 13, "\r"},
        {"Tab", "Tab", 9, ""},
        {"Backspace", "Backspace", 8, ""},
        {"Delete", "Delete", 46, ""},
        {"Insert", "Insert", 45, ""},
        {"Home", "Home", 36, ""},
        {"End", "End", 35, ""},
        {"PageUp", "PageUp", 33, ""},
        {"PageDown", "PageDown", 34, ""},
        {"ArrowUp", "ArrowUp", 38, ""},
        {"ArrowDown", "ArrowDown", 40, ""},
        {"ArrowLeft", "ArrowLeft", 37, ""},
        {"ArrowRight", "ArrowRight", 39, ""},
        {"Space", "Space", 32, " "},
    };
    // Space is the one entry whose DOM key value differs from its name: the key is " ".
    for (const Named &k : keys)
        if (name == k.name)
            return Key{k.name == std::string("Space") ? " " : k.name, k.code, k.vk, k.text};
    // F1 to F12 have the codes 112 to 123, that is 111 + n. The length check keeps the number
    // short enough for stoi, and F0 or F13 are refused by the range.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' &&
        std::all_of(name.begin() + 1, name.end(), ::isdigit)) {
        int n = std::stoi(name.substr(1));
        if (n >= 1 && n <= 12) return Key{name, name, 111 + n, ""};
    }
    return std::nullopt;
}

// A character as a US keyboard types it.
std::optional<Key> character_key(const std::string &c) {
    if (c.empty()) return std::nullopt;
    unsigned char first = std::uint8_t(c[0]);
    if (first >= 0x80) {
        // One UTF-8 character that no US key has: typed as text, with no code.
        std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
        // The first byte tells how long the character must be: "é" starts with 0xC3, so 2 bytes
        // are expected. A continuation byte in front gives 0 and is refused, as is a string of
        // more than one character.
        if (length == 0 || c.size() != length) return std::nullopt;
        return Key{c, "", 0, c};
    }
    if (c.size() != 1) return std::nullopt;
    char ch = c[0];
    // The virtual key code is that of the capital letter in both cases: "a" and "A" both give KeyA
    // and 65, and differ in shifted.
    if (std::isalpha(std::uint8_t(ch))) {
        char upper = char(std::toupper(std::uint8_t(ch)));
        return Key{c, std::string("Key") + upper, upper, c, bool(std::isupper(std::uint8_t(ch)))};
    }
    if (std::isdigit(std::uint8_t(ch))) return Key{c, std::string("Digit") + ch, ch, c};
    if (ch == ' ') return Key{" ", "Space", 32, " "};
    // The position in this string is the digit on the same key: '%' stands at 5, so it is Digit5
    // with code 53 and Shift.
    static const char *shifted_digits = ")!@#$%^&*(";
    if (const char *p = std::strchr(shifted_digits, ch))
        return Key{c, std::string("Digit") + char('0' + (p - shifted_digits)),
                   '0' + int(p - shifted_digits), c, true};
    struct Punctuation {
        char plain, shifted;
        const char *code;
        int vk;
    };
    // Each entry is one key with its plain and its shifted character; matching the second sets
    // shifted.
    static const Punctuation punctuation[] = {
        {'-', '_', "Minus", 189},       {'=', '+', "Equal", 187},
        {'[', '{', "BracketLeft", 219}, {']', '}', "BracketRight", 221},
        {'\\', '|', "Backslash", 220},  {';', ':', "Semicolon", 186},
        {'\'', '"', "Quote", 222},      {',', '<', "Comma", 188},
        {'.', '>', "Period", 190},      {'/', '?', "Slash", 191},
        {'`', '~', "Backquote", 192},
    };
    for (const Punctuation &p : punctuation)
        if (ch == p.plain || ch == p.shifted) return Key{c, p.code, p.vk, c, ch == p.shifted};
    return std::nullopt;
}

// A new empty directory for one chromium's profile and output.
std::string new_directory() {
    const char *base = std::getenv("TMPDIR");
    // mkdtemp fills in the X's in place, inside the string that is then returned.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mthell-browser-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw BrowserError(std::string("browser: no temporary directory: ") + std::strerror(errno));
    return pattern;
}

// A file that cannot be read gives an empty string. process_group_running relies on this for
// processes that end between the listing and the read.
std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Pixels are stored row by row with 4 bytes each: in an image 10 wide, (2, 1) starts at (1 * 10 +
// 2) * 4 = 48. A negative coordinate makes a meaningless index, but the check below throws before
// it is used.
std::array<std::uint8_t, 4> CanvasImage::at(int x, int y) const {
    std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    if (x < 0 || y < 0 || x >= width || y >= height || i + 4 > rgba.size())
        throw BrowserError("browser: pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                           ") lies outside the " + std::to_string(width) + "x" +
                           std::to_string(height) + " canvas");
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// Looks through /proc for a live member of the group. Zombies and dead entries do not count, since
// they run no code and hold no files open; without that rule, helpers waiting to be reaped would
// keep kill_chromium waiting.
bool process_group_running(int pgid) {
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        // Process folders are the ones with a number for a name; the rest of /proc is skipped.
        if (name.empty() || !std::isdigit(std::uint8_t(name[0]))) continue;
        std::string stat = file_text("/proc/" + name + "/stat");
        // pid (comm) state ppid pgrp ...: comm may hold spaces, so fields count from ')'.
        std::size_t close = stat.rfind(')');
        // Also the way out for a process that has gone meanwhile, whose text is empty.
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            pgrp == pgid && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

// The first path that can be executed wins; an empty string means that there is none, which the
// constructor turns into an error.
std::string Browser::executable() {
    for (const char *path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(path, X_OK) == 0) return path;
    return "";
}

// Returns once the page is attached, its events are enabled and the viewport is set. A constructor
// that throws runs no destructor, so the failure paths after the fork call kill_chromium
// themselves.
Browser::Browser(const Options &options) : options_(options) {
    std::string binary = executable();
    if (binary.empty()) throw BrowserError("browser: chromium is not installed");
    // A write to a chromium that has ended must fail with EPIPE, not end the test binary.
    signal(SIGPIPE, SIG_IGN);
    dir_ = new_directory();
    std::string log = dir_ + "/chromium.log";
    std::vector<std::string> args = {
        binary,
        "--headless=new",
        "--remote-debugging-pipe",
        "--disable-gpu",
        "--no-first-run",
        "--no-default-browser-check",
        "--user-data-dir=" + dir_ + "/profile",
        "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
        "--hide-scrollbars",
        "--mute-audio",
        "--disable-extensions",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-default-apps",
        "--disable-sync",
        "--disable-breakpad",
        "--disable-crash-reporter",
        "--disable-dev-shm-usage",
        "--password-store=basic",
        "--use-mock-keychain",
        "--noerrdialogs",
        // A page under test keeps its timers and frames running whatever the window's state.
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
        "--disable-features=Translate,MediaRouter,OptimizationHints",
    };
    // Chromium's sandbox refuses to run as root (CI runs the tests as root).
    if (geteuid() == 0) args.push_back("--no-sandbox");

    // All that the child needs is made before the fork: the test binary has threads, and
    // between fork and exec the child may only make system calls.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int commands[2] = {-1, -1}, replies[2] = {-1, -1};
    // Taken before the fork, so start_ms_ covers the launch as well as the first commands.
    double started = now_seconds();
    pid_t pid = -1;
    // Close-on-exec keeps other programs the tests start from inheriting these ends and holding
    // the pipes open. If either pipe fails there is no fork, and pid stays -1 for the check below.
    if (pipe2(commands, O_CLOEXEC) == 0 && pipe2(replies, O_CLOEXEC) == 0) pid = fork();
    if (pid == 0) {
        // Its own process group, so that the renderers and helpers end with it; and killed
        // when the test binary dies without its destructor running.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Copies above 4 first, so that moving them to 3 and 4 cannot overwrite each other;
        // dup2's copies are kept across exec.
        int in = fcntl(commands[0], F_DUPFD, 10);
        int out = fcntl(replies[1], F_DUPFD, 10);
        int null = open("/dev/null", O_RDONLY);
        int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || null < 0 || logfd < 0) _exit(126);
        // Input comes from /dev/null, and both outputs go to the log that chromium_said quotes
        // later.
        dup2(null, 0);
        dup2(logfd, 1);
        dup2(logfd, 2);
        // With --remote-debugging-pipe chromium reads commands from descriptor 3 and writes
        // replies and events to 4.
        dup2(in, 3);
        dup2(out, 4);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Saved at once, because the closes that follow may change errno before the message is made.
    int error = errno;
    // The child's ends must be closed here, or the end of chromium would not show up as end of
    // file on the reply pipe.
    close(commands[0]);
    close(replies[1]);
    // Stored before the check for failure, so that kill_chromium closes whichever ends were
    // opened.
    to_chromium_ = commands[1];
    from_chromium_ = replies[0];
    if (pid < 0) {
        kill_chromium();
        throw BrowserError(std::string("browser: cannot start chromium: ") + std::strerror(error));
    }
    setpgid(pid, pid); // also here, so that the group exists before any kill of it
    pid_ = pid;
    // write_all and take_in both count on EAGAIN instead of blocking; with blocking descriptors
    // take_in's read loop would hang as soon as the pipe was empty.
    fcntl(to_chromium_, F_SETFL, O_NONBLOCK);
    fcntl(from_chromium_, F_SETFL, O_NONBLOCK);

    try {
        // These two commands go to the browser itself, since there is no page session yet.
        json target =
            command("Target.createTarget", {{"url", "about:blank"}}, options.start_seconds, true);
        json attached =
            command("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}},
                    options.start_seconds, true);
        // From here on send() puts this id on commands, so they reach the page. Flat mode carries
        // the page's messages on the same pipe, marked with the same id.
        session_ = attached["sessionId"].get<std::string>();
        for (const char *domain :
             {"Page.enable", "Runtime.enable", "Log.enable", "Inspector.enable"})
            command(domain, {}, options.start_seconds);
        // Keys and focus events reach the page as if its window had the focus.
        command("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, options.start_seconds);
        // The viewport is the size asked for; the headless window alone keeps room for a
        // window's frame and bars.
        command("Emulation.setDeviceMetricsOverride",
                {{"width", options.width},
                 {"height", options.height},
                 {"deviceScaleFactor", 1},
                 {"mobile", false}},
                options.start_seconds);
    } catch (...) {
        kill_chromium();
        throw;
    }
    start_ms_ = (now_seconds() - started) * 1000;
}

Browser::~Browser() {
    kill_chromium();
}

// Each part resets what it has dealt with, so a second call does nothing more, for example from
// the destructor.
void Browser::kill_chromium() {
    if (pid_ > 0) {
        // The whole group at once: the browser, its renderers and helpers. Its profile is
        // thrown away, so nothing is gained by asking it to close first.
        kill(-pid_, SIGKILL);
        // Reaches the browser process directly too, in case its group could not be made.
        kill(pid_, SIGKILL);
        int status = 0;
        // Reaps the browser process. If note_end has already done so, this fails at once and the
        // clean-up goes on.
        waitpid(pid_, &status, 0);
        // The helpers are not this process's children: they are waited for until none of
        // them runs any more (their zombies are left to init), before the profile goes.
        double deadline = now_seconds() + 2;
        while (process_group_running(pid_) && now_seconds() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pid_ = -1;
    }
    for (int *fd : {&to_chromium_, &from_chromium_})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    if (!dir_.empty()) {
        std::error_code error;
        // A helper that is still dying can write into the profile while it is being deleted, which
        // makes remove_all fail; a few tries 50 ms apart get past that.
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::filesystem::remove_all(dir_, error);
            if (!error) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        dir_.clear();
    }
}

// Called when a pipe shows that chromium is gone. ended_ makes later sends fail at once and lets
// chromium_said add the exit status and log to the error message.
void Browser::note_end() {
    ended_ = true;
    // Its pipe closes as it ends; its status is taken when it has one within a moment.
    double deadline = now_seconds() + 2;
    // waitpid gives 0 while the process still runs; both a reaped process and an error end the
    // loop.
    while (waitpid(pid_, &end_status_, WNOHANG) == 0 && now_seconds() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string Browser::chromium_said() const {
    if (!ended_) return "";
    std::string said = "; chromium ended";
    if (WIFEXITED(end_status_))
        said += " with status " + std::to_string(WEXITSTATUS(end_status_));
    else if (WIFSIGNALED(end_status_))
        said += " on signal " + std::to_string(WTERMSIG(end_status_));
    std::string log = file_text(dir_ + "/chromium.log");
    // Keeps the last 1500 bytes, since what was printed just before the end is the likeliest to
    // explain it.
    if (log.size() > 1500) log = "..." + log.substr(log.size() - 1500);
    if (!log.empty()) said += "; its output:\n" + log;
    return said;
}

// Always throws, and callers count on that: press_key, for one, uses its key right after a check
// that calls this.
void Browser::fail(const std::string &what) {
    throw BrowserError("browser: " + what + chromium_said());
}

// Writes one message and does not wait for its answer; command() does the waiting. The caller
// supplies the id, by which dispatch() recognises the reply.
void Browser::send(const std::string &method, const json &params, bool to_browser, int id) {
    if (ended_) fail("cannot send " + method);
    json message = {
        {"id", id}, {"method", method}, {"params", params.is_null() ? json::object() : params}};
    if (!to_browser && !session_.empty()) message["sessionId"] = session_;
    std::string data = message.dump();
    // The zero byte marks the end of a message on the pipe. JSON text escapes that character, so
    // it cannot occur inside one.
    data.push_back('\0');
    // The time for writing is always command_seconds, whatever timeout the command has for its
    // answer.
    write_all(data, now_seconds() + options_.command_seconds);
}

void Browser::write_all(const std::string &data, double deadline) {
    std::size_t written = 0;
    while (written < data.size()) {
        // The pipe may take part of the data; written keeps the place, and the loop goes on from
        // there.
        ssize_t n = write(to_chromium_, data.data() + written, data.size() - written);
        if (n > 0) {
            written += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // For example EPIPE, once chromium has closed its end.
        if (n < 0 && errno != EAGAIN) {
            note_end();
            fail("chromium stopped taking commands");
        }
        // While its pipe is full, what chromium sends is taken in, so that neither waits on
        // the other.
        pollfd fds[2] = {{to_chromium_, POLLOUT, 0}, {from_chromium_, POLLIN, 0}};
        if (poll(fds, 2, millis_until(deadline)) == 0 && now_seconds() >= deadline)
            fail("chromium took no command for " + seconds_text(options_.command_seconds));
        // This only stores the bytes and handles no message. Handling one here could send a
        // command of its own into the middle of the message that is half written.
        if (fds[1].revents) take_in();
    }
}

// Waits for input until the deadline and handles each complete message. False means that nothing
// came, and callers then compare the clock with their own deadline; true only says that it is
// worth looking at the state again.
bool Browser::read_some(double deadline) {
    pollfd p = {from_chromium_, POLLIN, 0};
    int ready = poll(&p, 1, millis_until(deadline));
    // A signal cut the wait short; the caller's loop simply comes back.
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    take_in();
    // One message at a time off the front, so that what a handler's own command takes in
    // meanwhile keeps its place behind.
    for (std::size_t end; (end = input_.find('\0')) != std::string::npos;) {
        // With exceptions turned off, text that is not JSON gives a discarded value, which is
        // checked below.
        json message =
            json::parse(input_.begin(), input_.begin() + std::ptrdiff_t(end), nullptr, false);
        // Removed before it is handled, because the handler may send a command and so append to
        // input_. A message that has arrived in part has no zero byte yet and stays for the next
        // read.
        input_.erase(0, end + 1);
        if (message.is_discarded()) fail("chromium sent a message that is not JSON");
        dispatch(message);
    }
    return true;
}

// Moves everything that is waiting in the pipe into input_ without looking at it. End of file or a
// real error means that chromium has gone, and throws.
void Browser::take_in() {
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(from_chromium_, buffer, sizeof buffer);
        if (n > 0) {
            input_.append(buffer, std::size_t(n));
            continue;
        }
        // EAGAIN means that the pipe is empty. After a signal the rest is left for the next poll
        // to find.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        note_end();
        fail("chromium closed its end of the pipe");
    }
}

// Replies have an id and events do not. It changes state but does not wait for answers, since it
// runs inside the loop of a command that is itself waiting.
void Browser::dispatch(const json &message) {
    if (message.contains("id")) {
        // The answer to another id, such as that of a dialog accepted below, is dropped.
        if (message["id"] == awaited_id_) {
            reply_ = message;
            replied_ = true;
        }
        return;
    }
    const std::string method = message.value("method", "");
    // A message without a session id counts as the page's own. The detach event is let through
    // whatever session it arrives on, because it names the session it is about in its params,
    // which are compared further down.
    if (message.value("sessionId", session_) != session_ && method != "Target.detachedFromTarget")
        return;
    const json &params = message.contains("params") ? message["params"] : json::object();
    if (method == "Page.loadEventFired") {
        ++loads_;
    } else if (method == "Runtime.consoleAPICalled") {
        // console.warn("a", 1) is kept as "warning: a 1", with the arguments joined by spaces.
        std::string text = params.value("type", "log") + ":";
        for (const json &arg : params.value("args", json::array()))
            text += " " + object_text(arg);
        console_.push_back(text);
    } else if (method == "Runtime.exceptionThrown") {
        errors_.push_back(exception_text(params.value("exceptionDetails", json::object()), true));
    } else if (method == "Log.entryAdded") {
        const json entry = params.value("entry", json::object());
        console_.push_back(entry.value("source", "browser") + " " + entry.value("level", "info") +
                           ": " + entry.value("text", ""));
    } else if (method == "Page.javascriptDialogOpening") {
        // A dialog would hold the page still; it is noted and accepted.
        console_.push_back(params.value("type", "dialog") + ": " + params.value("message", ""));
        // Sent without waiting: command() would replace the awaited id of the call that is running
        // now, and that call would then miss its reply.
        send("Page.handleJavaScriptDialog", {{"accept", true}}, false, next_id_++);
    } else if (method == "Inspector.targetCrashed") {
        // Only noted here; the loop that is waiting sees lost_ and throws with the name of what it
        // was waiting for.
        lost_ = "the page crashed";
    } else if (method == "Target.detachedFromTarget" && params.value("sessionId", "") == session_) {
        // The first reason stays, so a crash that is followed by a detach is still reported as a
        // crash.
        if (lost_.empty()) lost_ = "the page was closed";
    }
}

// Sends a command and returns the "result" part of its reply, or an empty object when there is
// none. Events that arrive before the reply are handled on the way. A negative timeout stands for
// the default from the options.
json Browser::command(const std::string &method, const json &params, double timeout_seconds,
                      bool to_browser) {
    if (timeout_seconds < 0) timeout_seconds = options_.command_seconds;
    if (!lost_.empty()) fail(lost_ + "; " + method + " cannot reach it");
    int id = next_id_++;
    // The id and the flag are set before sending, so a reply left over from an earlier command
    // cannot pass for this one.
    awaited_id_ = id;
    replied_ = false;
    double deadline = now_seconds() + timeout_seconds;
    send(method, params, to_browser, id);
    while (!replied_) {
        // Checked on each round because a crash arrives as an event, after which the reply may
        // never come.
        if (!lost_.empty()) fail(lost_ + " while waiting for " + method);
        if (!read_some(deadline) && now_seconds() >= deadline)
            fail("no answer to " + method + " within " + seconds_text(timeout_seconds));
    }
    awaited_id_ = 0;
    if (reply_.contains("error")) {
        const json &error = reply_["error"];
        std::string text = method + " failed: " + error.value("message", "error");
        if (error.contains("data")) text += " (" + object_text(error) + ")";
        fail(text);
    }
    return reply_.value("result", json::object());
}

// Returns when the page's load event has fired and its HTTP status is below 400. The deadline
// covers the command and the loading together.
void Browser::navigate(const std::string &url, double timeout_seconds) {
    double deadline = now_seconds() + timeout_seconds;
    // Reset before the command, because the load event may be handled while the reply is still
    // awaited; a reset afterwards would lose it.
    loads_ = 0;
    json result = command("Page.navigate", {{"url", url}}, timeout_seconds);
    // Set when the navigation itself failed, for example on a refused connection.
    if (result.contains("errorText") && !result["errorText"].get<std::string>().empty())
        fail("could not load " + url + ": " + result["errorText"].get<std::string>());
    // A URL that differs only in its fragment stays in the document and fires no load.
    if (!result.contains("loaderId")) return;
    while (loads_ == 0) {
        if (!lost_.empty()) fail(lost_ + " while loading " + url);
        if (!read_some(deadline) && now_seconds() >= deadline)
            fail(url + " did not finish loading within " + seconds_text(timeout_seconds));
    }
    // An error page from a server loads like any other, so its status is read from the page's
    // navigation timing. Pages without one give 0 and pass. The check gets at least 1 s even when
    // loading used up the time.
    json status =
        evaluate("(performance.getEntriesByType('navigation')[0] || {}).responseStatus || 0",
                 std::max(1.0, deadline - now_seconds()));
    if (status.is_number() && status.get<int>() >= 400)
        fail(url + " answered HTTP " + std::to_string(status.get<int>()));
}

// Runs in the page and returns the value as JSON. A promise is awaited and its result returned,
// and the call counts as a user action, which some page functions require.
json Browser::evaluate(const std::string &expression, double timeout_seconds) {
    json result = command("Runtime.evaluate",
                          {{"expression", expression},
                           {"returnByValue", true},
                           {"awaitPromise", true},
                           {"userGesture", true}},
                          timeout_seconds);
    if (result.contains("exceptionDetails"))
        fail("evaluating " + quoted(expression) +
             " threw: " + exception_text(result["exceptionDetails"], false));
    const json &value = result["result"];
    // undefined has no value and comes back as JSON null, and so does NaN.
    return value.contains("value") ? value["value"] : json();
}

// Evaluates the condition over and over until it is truthy. The condition must not be a promise:
// the promise object itself is truthy, so the wait would end at once.
void Browser::wait_for(const std::string &condition, double timeout_seconds) {
    double deadline = now_seconds() + timeout_seconds;
    std::string last_error;
    // The newline keeps a trailing // comment in the condition from swallowing the closing
    // bracket. The !! makes a boolean, so that any truthy value compares equal to true below.
    const std::string expression = "!!(" + condition + "\n)";
    for (;;) {
        try {
            // Each try gets at least 1 s, so a try that begins just before the deadline may end
            // after it.
            if (evaluate(expression, std::max(1.0, deadline - now_seconds())) == true) return;
            last_error.clear();
        } catch (const BrowserError &e) {
            // A condition may throw until what it looks at exists; only chromium's own end
            // or the page's crash ends the wait early.
            if (ended_ || !lost_.empty()) throw;
            last_error = e.what();
        }
        // Checked after a try, so the condition is evaluated at least once even with a timeout of
        // 0.
        if (now_seconds() >= deadline) break;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(20, millis_until(deadline))));
    }
    std::string text = "waited " + seconds_text(timeout_seconds) + " for " + quoted(condition) +
                       "; it stayed false";
    if (!last_error.empty()) text += " (last: " + last_error + ")";
    fail(text);
}

void Browser::wait_for_text(const std::string &text, double timeout_seconds) {
    // A JSON string is also a JavaScript string literal, so quotes and newlines in the text arrive
    // intact.
    wait_for("document.body && document.body.innerText.includes(" + json(text).dump() + ")",
             timeout_seconds);
}

CanvasImage Browser::canvas_rgba(const std::string &selector) {
    // The selector as a JavaScript literal, ready to be pasted into the script at several places.
    const std::string s = json(selector).dump();
    // The pixels travel as base64 inside the JSON reply. They are turned into a string 0x8000
    // bytes at a time, since a function call takes a limited number of arguments. A canvas that
    // already has another kind of context, such as WebGL, gives no 2d context and ends in the
    // error.
    json value = evaluate("(() => {"
                          "  const c = document.querySelector(" +
                          s +
                          ");"
                          "  if (!c) throw new Error('no element matches ' + " +
                          s +
                          ");"
                          "  if (!(c instanceof HTMLCanvasElement))"
                          "    throw new Error(" +
                          s +
                          " + ' is a ' + c.tagName + ', not a canvas');"
                          "  const g = c.getContext('2d');"
                          "  if (!g) throw new Error(" +
                          s +
                          " + ' has no 2d context');"
                          "  const d = g.getImageData(0, 0, c.width, c.height).data;"
                          "  let b = '';"
                          "  for (let i = 0; i < d.length; i += 0x8000)"
                          "    b += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));"
                          "  return {width: c.width, height: c.height, data: btoa(b)};"
                          "})()");
    CanvasImage image;
    image.width = value["width"].get<int>();
    image.height = value["height"].get<int>();
    image.rgba = base64_decode(value["data"].get<std::string>());
    // A canvas of 3 by 2 must give 3 * 2 * 4 = 24 bytes; this keeps the index arithmetic of at()
    // valid.
    if (image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        fail("the pixels of " + selector + " came back short");
    return image;
}

// Takes names such as "Enter", "a" or "Ctrl+Shift+a" and sends a key down and a key up. In the
// last one the prefixes set 2 and 8, so modifiers is 10 and "a" is left as the key.
void Browser::press_key(const std::string &name) {
    int modifiers = 0; // as the protocol numbers them
    std::string rest = name;
    for (bool found = true; found;) {
        found = false;
        for (auto [prefix, bit] :
             {std::pair{"Alt+", 1}, {"Ctrl+", 2}, {"Meta+", 4}, {"Shift+", 8}}) {
            std::string p = prefix;
            // Something must remain after the prefix, so "Ctrl++" is Ctrl with the plus key, while
            // "Shift+" alone is refused as unknown.
            if (rest.size() > p.size() && rest.compare(0, p.size(), p) == 0) {
                modifiers |= bit;
                rest = rest.substr(p.size());
                found = true;
            }
        }
    }
    // Names are tried first; a single character matches none of them and goes on to character_key.
    std::optional<Key> key = named_key(rest);
    if (!key) key = character_key(rest);
    if (!key) fail("no key is called '" + name + "'");
    if (key->shifted) modifiers |= 8;
    // "Shift+a" must report and type "A", as a real keyboard does.
    if ((modifiers & 8) && key->key.size() == 1 && std::islower(std::uint8_t(key->key[0])))
        key->key = key->text = std::string(1, char(std::toupper(std::uint8_t(key->key[0]))));
    // With Ctrl, Alt or Meta held a key types nothing.
    if (modifiers & 7) key->text.clear();
    // keyDown with a text also makes the page receive the character, while rawKeyDown is the key
    // press alone.
    json down = {{"type", key->text.empty() ? "rawKeyDown" : "keyDown"},
                 {"modifiers", modifiers},
                 {"key", key->key},
                 {"code", key->code},
                 {"windowsVirtualKeyCode", key->vk},
                 {"nativeVirtualKeyCode", key->vk}};
    if (!key->text.empty()) {
        down["text"] = key->text;
        down["unmodifiedText"] = key->text;
    }
    command("Input.dispatchKeyEvent", down);
    // The release repeats the key's details, but must not carry the text, since the key has
    // already typed it.
    json up = down;
    up["type"] = "keyUp";
    up.erase("text");
    up.erase("unmodifiedText");
    command("Input.dispatchKeyEvent", up);
}

// Cuts the text into UTF-8 characters by their first byte and presses each as a key: "hé" is "h"
// and then the two bytes of "é". A newline is pressed as Enter. A character that press_key does
// not know, such as a tab, throws after the ones before it have been typed.
void Browser::type_text(const std::string &text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        unsigned char c = std::uint8_t(text[i]);
        if (c >= 0xF0)
            length = 4;
        else if (c >= 0xE0)
            length = 3;
        else if (c >= 0xC0)
            length = 2;
        std::string one = text.substr(i, length);
        press_key(one == "\n" ? "Enter" : one);
        i += length;
    }
}

// Touch follows mobile, so a later call with mobile false turns it off again.
void Browser::set_viewport(int width, int height, bool mobile, double device_scale) {
    command("Emulation.setDeviceMetricsOverride", {{"width", width},
                                                   {"height", height},
                                                   {"deviceScaleFactor", device_scale},
                                                   {"mobile", mobile}});
    command("Emulation.setTouchEmulationEnabled", {{"enabled", mobile}});
}

void Browser::screenshot_png(const std::string &path) {
    json result = command("Page.captureScreenshot", {{"format", "png"}});
    std::vector<std::uint8_t> png = base64_decode(result.value("data", ""));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    // Closed before the check, so that an error in writing out the last bytes is seen as well.
    out.close();
    if (!out || png.empty()) fail("could not write the screenshot to " + path);
}

// Events are handled only while a command waits, so without this the lists could lack messages
// that chromium has already sent.
void Browser::sync() {
    // One round trip: every event chromium sent before its reply has been taken in.
    command("Runtime.evaluate", {{"expression", "0"}});
}

std::vector<std::string> Browser::console_messages() {
    sync();
    return console_;
}

std::vector<std::string> Browser::page_errors() {
    sync();
    return errors_;
}

// Synchronises first, so that messages already on their way are dropped too and do not turn up
// after the clearing.
void Browser::clear_messages() {
    sync();
    console_.clear();
    errors_.clear();
}

} // namespace testing_support
