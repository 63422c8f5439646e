// What --rig and --dial say, read without the rig library: a rig's model and port, and a
// dial given by hand.
#pragma once

#include <string>

#include "platform/host/rig/dial.h"

namespace host::rig {

constexpr int rigctld_model = 2;   // the rig library's network rig: a rigctld daemon
constexpr int rigctld_port = 4532; // where rigctld listens unless told otherwise

struct RigSpec {
    int model = 0;
    std::string port; // a device path, or HOST:PORT for the network rig
    int baud = 0;     // 0: the model's own

    // How messages name it: "rigctld at 127.0.0.1:4532", "model 3073 on /dev/ttyUSB0".
    std::string label() const;
};

// rigctld[:HOST[:PORT]] (HOST may be an IPv6 address in brackets), or MODEL:DEVICE[:BAUD].
// A trailing :DIGITS is the baud rate; a network model takes the rest as HOST:PORT. False
// with a one-line reason in error, to follow the option's name.
bool parse_rig_spec(const std::string &text, RigSpec &spec, std::string &error);

// HZ[:usb|lsb] (usb unless given); HZ a whole number of hertz above 0, up to 300 GHz.
// False with the reason in error, as for parse_rig_spec.
bool parse_dial(const std::string &text, Dial &dial, std::string &error);

} // namespace host::rig
