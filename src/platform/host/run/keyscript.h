// The key script: typed text, named keys, waits and snapshots, played into the keyboard
// buffer at the system's wait points (see the README for the format).
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace host {

class KeyScript : public machine::KeyFeeder {
  public:
    struct Command {
        enum class Kind {
            keys,
            wait_seconds,
            wait_rx_end,
            wait_text,     // the display is in text mode
            wait_graphics, // the display is in graphics mode
            wait_screen,   // the text screen shows `text` within one row
            snap,
            hold           // the script ends; the run goes on without a keyboard
        } kind;
        std::vector<std::uint16_t> keys;
        double seconds = 0;
        std::string path;
        std::string text;    // wait_screen: what the screen must show
        std::string written; // the command as written, for messages
        int line = 0;
    };

    // How long a wait for the screen lasts before the run gives up, in run time.
    static constexpr machine::nanoseconds_t screen_wait_limit = 60 * machine::ns_per_second;

    // Parses the whole script; on a bad line returns false with "line N: why" in error.
    bool load(std::istream &in, std::string &error);
    const std::vector<Command> &commands() const { return commands_; }

    // Tells whether the rx file is used up, for `wait rx-end`.
    void set_rx_ended(std::function<bool()> test) { rx_ended_ = std::move(test); }

    void at_wait_point() override;
    // A wait for the screen still pending keeps the script going: time must reach its
    // deadline even where the system only waits for a key. A held script never ends: the
    // run goes on until a stop (a signal, the window's close, or on the virtual clock the
    // rx input used up).
    bool exhausted() const override {
        return next_ >= commands_.size() && !screen_wait_ && !holding_;
    }

  private:
    bool ready();
    bool screen_shows(const Command &c) const;
    [[noreturn]] void give_up(const Command &c) const;
    void check_hold();

    std::vector<Command> commands_;
    std::size_t next_ = 0;
    machine::nanoseconds_t resume_at_ = 0;
    bool waiting_rx_end_ = false;
    const Command *screen_wait_ = nullptr; // the wait for the screen in progress
    machine::nanoseconds_t screen_deadline_ = 0;
    machine::Clock::EventId deadline_event_ = 0;
    bool running_ = false;
    bool holding_ = false;
    bool hold_ended_ = false; // the stop at the end of a hold was asked for
    std::function<bool()> rx_ended_;
};

// Writes PATH.txt (text mode: the 80x25 screen, trailing blanks cut) and PATH.png.
bool write_snapshot(const machine::Vga &vga, const std::string &path, std::string &error);

} // namespace host
