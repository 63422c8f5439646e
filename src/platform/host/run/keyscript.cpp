#include "platform/host/run/keyscript.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

#include "platform/host/pictures/png.h"
#include "platform/host/base/trace.h"
#include "platform/machine/keycodes.h"
#include "platform/machine/sb16.h"

namespace host {

namespace {

// A '#' at the start of a line or after a blank starts a comment.
std::string strip_comment(const std::string &line) {
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]))))
            return line.substr(0, i);
    return line;
}

std::string trim_right(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    return s;
}

std::string trim_left(const std::string &s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return s.substr(i);
}

void make_parent_dirs(const std::string &path) {
    for (std::size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
}

} // namespace

bool KeyScript::load(std::istream &in, std::string &error) {
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        std::string line = trim_right(strip_comment(raw));
        std::string body = trim_left(line);
        if (body.empty()) continue;
        std::size_t blank = body.find_first_of(" \t");
        std::string word = body.substr(0, blank);
        std::string rest = blank == std::string::npos ? "" : body.substr(blank + 1);
        Command c{};
        c.line = number;
        c.written = body;
        auto fail = [&](const std::string &why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        // Key code 0 is what the system's ready test reads as no key waiting: typed, it
        // would stay in the buffer unread, and the screen would wait behind it for ever.
        if (body.find('\0') != std::string::npos)
            return fail("a NUL byte would type key code 0, which the terminal reads as no key");
        if (word == "text" || word == "line") {
            c.kind = Command::Kind::keys;
            for (unsigned char ch : rest)
                c.keys.push_back(machine::key_for_char(ch));
            if (word == "line") c.keys.push_back(machine::key_enter);
        } else if (word == "key") {
            c.kind = Command::Kind::keys;
            std::istringstream names(rest);
            std::string name;
            while (names >> name) {
                auto code = machine::key_named(name);
                if (!code) return fail("unknown key '" + name + "'");
                if (*code == 0)
                    return fail("key code 0 ('" + name + "') is what the terminal reads as no key");
                c.keys.push_back(*code);
            }
            if (c.keys.empty()) return fail("key needs at least one key name");
        } else if (word == "wait") {
            std::string arg = trim_left(rest);
            std::size_t arg_blank = arg.find_first_of(" \t");
            std::string what = arg.substr(0, arg_blank);
            if (arg == "rx-end") {
                c.kind = Command::Kind::wait_rx_end;
            } else if (arg == "text") {
                c.kind = Command::Kind::wait_text;
            } else if (arg == "graphics") {
                c.kind = Command::Kind::wait_graphics;
            } else if (what == "screen") {
                // Everything after the blank that follows the word, blanks included.
                c.kind = Command::Kind::wait_screen;
                c.text = arg_blank == std::string::npos ? "" : arg.substr(arg_blank + 1);
                if (c.text.empty()) return fail("wait screen needs the text to wait for");
                if (c.text.size() > std::size_t(machine::Vga::text_columns))
                    return fail("wait screen text is longer than a row of the screen");
            } else {
                char *end = nullptr;
                errno = 0;
                double seconds = std::strtod(arg.c_str(), &end);
                if (arg.empty() || *end || errno || !(seconds >= 0) || seconds > 1e6)
                    return fail("wait needs a number of seconds, rx-end, text, graphics or "
                                "screen TEXT, not '" +
                                arg + "'");
                c.kind = Command::Kind::wait_seconds;
                c.seconds = seconds;
            }
        } else if (word == "hold") {
            if (!trim_left(rest).empty()) return fail("hold takes nothing after it");
            c.kind = Command::Kind::hold;
        } else if (word == "snap") {
            c.kind = Command::Kind::snap;
            c.path = trim_left(rest);
            if (c.path.empty()) return fail("snap needs a file name");
        } else {
            return fail("unknown command '" + word + "'");
        }
        if (!commands_.empty() && commands_.back().kind == Command::Kind::hold)
            return fail("the script ends at the hold on line " +
                        std::to_string(commands_.back().line) + "; nothing can come after it");
        commands_.push_back(std::move(c));
    }
    return true;
}

bool KeyScript::screen_shows(const Command &c) const {
    const machine::Vga &vga = machine::pc().vga;
    std::lock_guard lock(vga.mutex);
    switch (c.kind) {
    case Command::Kind::wait_text:
        return !vga.graphics;
    case Command::Kind::wait_graphics:
        return vga.graphics;
    case Command::Kind::wait_screen:
        // Only the text screen counts: graphics mode keeps the cells, unseen.
        if (vga.graphics) return false;
        for (int r = 0; r < machine::Vga::text_rows; ++r)
            if (vga.text_row(r).find(c.text) != std::string::npos) return true;
        return false;
    default:
        return true;
    }
}

void KeyScript::give_up(const Command &c) const {
    std::fflush(stdout);
    std::fprintf(stderr, "mthell: key script line %d: \"%s\" gave up after %d s\n", c.line,
                 c.written.c_str(), int(screen_wait_limit / machine::ns_per_second));
    std::exit(3);
}

// The next command may come. A wait for the screen ends here once the screen shows what it
// waits for (seen at one wait point is enough), and ends the run at its deadline.
bool KeyScript::ready() {
    auto &m = machine::pc();
    if (screen_wait_) {
        if (!screen_shows(*screen_wait_)) {
            if (m.clock.now() >= screen_deadline_) give_up(*screen_wait_);
            return false;
        }
        if (!m.clock.is_virtual() || m.clock.now() < screen_deadline_)
            m.clock.cancel(deadline_event_);
        screen_wait_ = nullptr;
    }
    if (!m.keyboard.empty()) return false; // the system has not read everything yet
    if (m.clock.now() < resume_at_) return false;
    if (rx_end_wait_) {
        if (!(rx_ended_ && rx_ended_())) return false;
        rx_end_wait_ = nullptr;
    }
    return true;
}

void KeyScript::at_wait_point() {
    if (running_) return;
    running_ = true;
    auto &m = machine::pc();
    // ready() comes first: a wait for the screen may still be pending after the last command.
    while (ready() && next_ < commands_.size()) {
        const Command &c = commands_[next_++];
        switch (c.kind) {
        case Command::Kind::keys:
            for (std::uint16_t code : c.keys)
                m.keyboard.push_script(code);
            break;
        case Command::Kind::wait_seconds:
            // On the real clock the wait keeps its wall length, and its end is an event
            // without slack, so a halted system wakes for it.
            resume_at_ =
                m.clock.host_now() + machine::nanoseconds_t(c.seconds * machine::ns_per_second);
            m.clock.schedule(resume_at_, [] {});
            break;
        case Command::Kind::wait_rx_end:
            rx_end_wait_ = &c;
            break;
        case Command::Kind::wait_text:
        case Command::Kind::wait_graphics:
        case Command::Kind::wait_screen:
            // A system waiting for a key schedules nothing: the deadline is an event of its
            // own, so the virtual clock has somewhere to go.
            screen_wait_ = &c;
            screen_deadline_ = m.clock.now() + screen_wait_limit;
            deadline_event_ = m.clock.schedule(screen_deadline_, [] {});
            break;
        case Command::Kind::hold:
            holding_ = true;
            break;
        case Command::Kind::snap: {
            std::string error;
            if (!write_snapshot(m.vga, c.path, error))
                std::fprintf(stderr, "mthell: snap %s: %s\n", c.path.c_str(), error.c_str());
            break;
        }
        }
    }
    check_hold(false);
    running_ = false;
}

void KeyScript::no_key_ready() {
    if (!running_) check_hold(true);
}

const KeyScript::Command *KeyScript::rx_end_wait() const {
    for (const Command &c : commands_)
        if (c.kind == Command::Kind::wait_rx_end) return &c;
    return nullptr;
}

namespace {

// FNV-1a over the screen as the system left it: the mode, the cursor, the text cells and
// in graphics mode the picture.
std::uint64_t screen_print(const machine::Vga &vga) {
    std::lock_guard lock(vga.mutex);
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&h](const void *data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            h ^= static_cast<const unsigned char *>(data)[i];
            h *= 0x100000001b3ull;
        }
    };
    int head[3] = {vga.graphics, vga.cursor_column, vga.cursor_row};
    add(head, sizeof head);
    add(vga.cells.data(), sizeof vga.cells);
    if (vga.graphics) add(vga.pixels.data(), vga.pixels.size());
    return h;
}

} // namespace

// Why nothing is left on the virtual clock that could change what the system does, or
// nullptr while something is. The keyboard can bring nothing more (the script held or
// waiting for the rx input's end, the run headless), so what is left is time's events and
// the rx input:
// - no event pending: the system waits for a key that cannot come;
// - the card captures an rx input that is used up, or, headless, no rx input at all;
// - the card does not capture, the run is headless, and the system polls the keyboard in
//   vain with the screen as it was at an earlier such poll, and what the card plays has
//   caught up with it: a transmit screen whose typed text is all sent sends its idle
//   columns for ever, and nothing it does changes any more. Between two polls a screen
//   that still has work shows it (the transmit screen's typing line loses its first
//   character), so nothing of it is cut short.
const char *KeyScript::nothing_left(bool polled) {
    auto &m = machine::pc();
    if (other_keyboard_) {
        bool capturing = m.card && m.card->capturing();
        return capturing && rx_ended_ && rx_ended_() ? "rx-end" : nullptr;
    }
    if (m.clock.idle()) return "idle";
    if (m.card && m.card->capturing()) {
        polled_screen_known_ = false;
        if (rx_ended_ && rx_ended_()) return "rx-end";
        return m.config.headless && !rx_input_ ? "idle" : nullptr;
    }
    if (!polled || !m.config.headless) return nullptr;
    std::uint64_t print = screen_print(m.vga);
    if (!polled_screen_known_ || print != polled_screen_) {
        polled_screen_ = print;
        polled_screen_known_ = true;
        polled_screen_interrupts_ = m.interrupts_delivered();
        return nullptr;
    }
    // What the card plays lags what the system gave it by up to a block, and the stop's
    // end of a transfer drops the block being written: two blocks played since the screen
    // came to rest have played out all it gave before.
    if (m.card && m.card->playing() && m.interrupts_delivered() < polled_screen_interrupts_ + 2)
        return nullptr;
    return "idle";
}

// A held run on the virtual clock ends when nothing is left that could change what the
// system does: the same orderly stop as a signal's. A wait for the rx input's end that can
// no longer come ends the run as a wait for the screen gives up: the script cannot go on.
void KeyScript::check_hold(bool polled) {
    auto &m = machine::pc();
    if (hold_ended_ || !m.clock.is_virtual() || !(holding_ || rx_end_wait_)) return;
    const char *why = nothing_left(polled);
    if (!why) return;
    if (rx_end_wait_) {
        if (std::strcmp(why, "rx-end") == 0) return; // it is met at the next wait point
        std::fflush(stdout);
        std::fprintf(stderr,
                     "mthell: key script line %d: \"%s\" can never end: nothing reads the rx "
                     "input any more\n",
                     rx_end_wait_->line, rx_end_wait_->written.c_str());
        std::exit(3);
    }
    hold_ended_ = true;
    trace("hold-end", "%s", why);
    m.request_quit();
}

bool write_snapshot(const machine::Vga &vga, const std::string &path, std::string &error) {
    make_parent_dirs(path);
    bool graphics;
    std::string text;
    {
        std::lock_guard lock(vga.mutex);
        graphics = vga.graphics;
        for (int r = 0; r < machine::Vga::text_rows && !graphics; ++r)
            text += trim_right(vga.text_row(r)) + '\n';
    }
    if (!graphics) {
        std::string name = path + ".txt";
        FILE *f = std::fopen(name.c_str(), "wb");
        if (!f) {
            error = name + ": " + std::strerror(errno);
            return false;
        }
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            error = name + ": write failed";
            return false;
        }
    }
    if (!write_png(vga, path + ".png")) {
        error = path + ".png: " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace host
