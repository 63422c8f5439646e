/*
 * Filters a telnet stream one byte at a time: take() drops commands and finds line ends, keep()
 * stores the rest, and the state stays in members, so a command split between two feeds is still
 * recognised.
 */
#include "platform/host/outputs/telnet_lines.h"

namespace host::outputs {

namespace {
constexpr unsigned char iac = 255, sb = 250, se = 240, will = 251, dont = 254;
}

void TelnetLines::keep(unsigned char byte) {
    if (line_.size() < max_line_)
        line_ += char(byte);
    else
        too_long_ = true;
}

bool TelnetLines::take(unsigned char byte) {
    switch (state_) {
    case State::command:
        if (byte == iac) {
            state_ = State::text;
            keep(byte);
        } else if (byte >= will && byte <= dont) {
            state_ = State::option;
        } else {
            state_ = byte == sb ? State::sub : State::text;
        }
        return false;
    case State::option:
        state_ = State::text;
        return false;
    case State::sub:
        if (byte == iac) state_ = State::sub_command;
        return false;
    case State::sub_command:
        // Only SE leaves the subnegotiation; IAC IAC in it is data and goes back to sub.
        state_ = byte == se ? State::text : State::sub;
        return false;
    case State::text:
        break;
    }
    bool after_cr = after_cr_;
    after_cr_ = byte == '\r';
    if (byte == iac) {
        state_ = State::command;
        return false;
    }
    if (byte == '\r') return true;
    // The CR already ended the line: "a\r\nb\n" gives "a" and "b", with no empty line between.
    if (byte == '\n') return !after_cr;
    if (byte == 0 && after_cr) return false;
    keep(byte);
    return false;
}

} // namespace host::outputs
