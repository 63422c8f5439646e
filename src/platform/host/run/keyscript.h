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
            hold // the script ends; the run goes on without a keyboard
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
    // Whether the run has an rx input that delivers and is used up in the end (a file, a
    // pipe, udp, the demo): not a device, and on the virtual clock not the silence that
    // stands for one.
    void set_rx_input(bool present) { rx_input_ = present; }
    // Keys may also come from elsewhere (the station's page takes them): a held script
    // then ends only at the rx input's end, never because the system waits for a key.
    void set_other_keyboard(bool present) { other_keyboard_ = present; }
    // The first `wait rx-end`, or nullptr: a run without an rx input refuses it.
    const Command *rx_end_wait() const;

    void at_wait_point() override;
    void no_key_ready() override;
    // A wait for the screen or for the rx input's end still pending keeps the script
    // going: time must reach its deadline, or the input its end, even where the system only
    // polls the keyboard. A held script never ends: the run goes on until a stop (a signal,
    // the window's close, or on the virtual clock nothing left that could happen).
    bool exhausted() const override {
        return next_ >= commands_.size() && !screen_wait_ && !rx_end_wait_ && !holding_;
    }

  private:
    bool ready();
    bool screen_shows(const Command &c) const;
    [[noreturn]] void give_up(const Command &c) const;
    const char *nothing_left(bool polled);
    void check_hold(bool polled);

    std::vector<Command> commands_;
    std::size_t next_ = 0;
    machine::nanoseconds_t resume_at_ = 0;
    const Command *rx_end_wait_ = nullptr; // the wait for the rx input's end in progress
    const Command *screen_wait_ = nullptr; // the wait for the screen in progress
    machine::nanoseconds_t screen_deadline_ = 0;
    machine::Clock::EventId deadline_event_ = 0;
    bool running_ = false;
    bool holding_ = false;
    bool hold_ended_ = false; // the stop at the end of a hold was asked for
    std::function<bool()> rx_ended_;
    bool rx_input_ = true;
    bool other_keyboard_ = false;
    // What the screen showed at the last keyboard poll that found no key while the card
    // was not capturing, and the card's interrupts when it first showed it.
    std::uint64_t polled_screen_ = 0;
    bool polled_screen_known_ = false;
    std::uint64_t polled_screen_interrupts_ = 0;
};

// Writes PATH.txt (text mode: the 80x25 screen, trailing blanks cut) and PATH.png.
bool write_snapshot(const machine::Vga &vga, const std::string &path, std::string &error);

} // namespace host
