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
        enum class Kind { keys, wait_seconds, wait_rx_end, snap } kind;
        std::vector<std::uint16_t> keys;
        double seconds = 0;
        std::string path;
        int line = 0;
    };

    // Parses the whole script; on a bad line returns false with "line N: why" in error.
    bool load(std::istream &in, std::string &error);
    const std::vector<Command> &commands() const { return commands_; }

    // Tells whether the rx file is used up, for `wait rx-end`.
    void set_rx_ended(std::function<bool()> test) { rx_ended_ = std::move(test); }

    void at_wait_point() override;
    bool exhausted() const override { return next_ >= commands_.size(); }

  private:
    bool ready() const;
    void snap(const std::string &path);

    std::vector<Command> commands_;
    std::size_t next_ = 0;
    machine::nanoseconds_t resume_at_ = 0;
    bool waiting_rx_end_ = false;
    bool running_ = false;
    std::function<bool()> rx_ended_;
};

// Writes PATH.txt (text mode: the 80x25 screen, trailing blanks cut) and PATH.png.
bool write_snapshot(const machine::Vga &vga, const std::string &path, std::string &error);

} // namespace host
