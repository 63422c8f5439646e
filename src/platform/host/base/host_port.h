// A network address as the command line writes it, for every option that names one (--rig
// rigctld:..., --mqtt, --spots, --rx udp:...): HOST, HOST:PORT, [IPV6ADDRESS] or
// [IPV6ADDRESS]:PORT. An IPv6 address is always in brackets, as URLs write it, so that its
// colons are never taken for the port's.
#pragma once

#include <string>

namespace host {

struct HostPort {
    std::string host; // without its brackets; empty when the text names none (":4532")
    bool bracketed = false;
    std::string port; // digits, 1 to 65535; empty when the text gives none
    int port_number() const { return port.empty() ? 0 : std::stoi(port); }
};

// False, with why in error, when the text is none of those forms or its port is not a
// number from 1 to 65535. The port is never repeated in the message: a password typed in
// its place is not shown.
bool split_host_port(const std::string &text, HostPort &address, std::string &error);

// A text of digits alone: a port without a host ("7300").
bool is_port_alone(const std::string &text);

} // namespace host
