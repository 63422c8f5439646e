// The lines a telnet client types, with the protocol's commands taken out: IAC and the
// command after it, an option's byte after WILL, WONT, DO or DONT, a subnegotiation up to
// IAC SE; IAC IAC is the byte 255. A line ends at CR, LF, CR LF or CR NUL. A line longer
// than the bound is kept to its first bytes and marked as too long, so what a client
// sends never costs more than the bound.
#pragma once

#include <cstddef>
#include <string>

namespace host::outputs {

class TelnetLines {
  public:
    explicit TelnetLines(std::size_t max_line = 256) : max_line_(max_line) {}

    // Takes bytes as they come; on_line(text, too_long) for every line they end.
    template <class OnLine> void feed(const char *bytes, std::size_t n, OnLine &&on_line) {
        for (std::size_t i = 0; i < n; ++i)
            if (take(static_cast<unsigned char>(bytes[i]))) {
                on_line(line_, too_long_);
                line_.clear();
                too_long_ = false;
            }
    }

  private:
    bool take(unsigned char byte); // true when it ended a line
    void keep(unsigned char byte);

    enum class State { text, command, option, sub, sub_command };
    std::size_t max_line_;
    State state_ = State::text;
    bool after_cr_ = false;
    std::string line_;
    bool too_long_ = false;
};

} // namespace host::outputs
