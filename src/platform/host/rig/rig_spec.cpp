#include "platform/host/rig/rig_spec.h"

#include <cctype>

namespace host::rig {

namespace {

bool all_digits(const std::string &s) {
    if (s.empty() || s.size() > 12) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// HOST, [HOST] or HOST:PORT, [HOST]:PORT, with the port's default.
bool network_address(const std::string &text, std::string &address, std::string &error) {
    std::string host = text, port = std::to_string(rigctld_port);
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        if (close == std::string::npos || close == 1) {
            error = "an IPv6 address is written in brackets, [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(0, close + 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                error = "after the address comes :PORT, not '" + rest + "'";
                return false;
            }
            port = rest.substr(1);
        }
    } else if (std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) {
            error = "an IPv6 address is written in brackets, [ADDRESS]:PORT";
            return false;
        }
    }
    if (host.empty()) host = "127.0.0.1";
    if (!all_digits(port) || std::stol(port) < 1 || std::stol(port) > 65535) {
        error = "the port must be a number from 1 to 65535, not '" + port + "'";
        return false;
    }
    address = host + ":" + port;
    return true;
}

} // namespace

std::string RigSpec::label() const {
    if (model == rigctld_model) return "rigctld at " + port;
    return "model " + std::to_string(model) + " on " + port;
}

bool parse_rig_spec(const std::string &text, RigSpec &spec, std::string &error) {
    RigSpec s;
    const std::string usage =
        "must be rigctld[:HOST[:PORT]] or MODEL:DEVICE[:BAUD] (mthell --list-rigs lists the "
        "models), not '" +
        text + "'";
    if (text == "rigctld" || text.rfind("rigctld:", 0) == 0) {
        s.model = rigctld_model;
        if (!network_address(text.size() > 8 ? text.substr(8) : "", s.port, error)) return false;
        spec = s;
        return true;
    }
    std::size_t colon = text.find(':');
    if (colon == std::string::npos || !all_digits(text.substr(0, colon))) {
        error = usage;
        return false;
    }
    long model = std::stol(text.substr(0, colon));
    if (model < 1 || model > 999999) {
        error = usage;
        return false;
    }
    s.model = int(model);
    std::string rest = text.substr(colon + 1);
    if (s.model == rigctld_model) {
        if (!network_address(rest, s.port, error)) return false;
        spec = s;
        return true;
    }
    if (std::size_t last = rest.rfind(':');
        last != std::string::npos && last > 0 && all_digits(rest.substr(last + 1))) {
        long baud = std::stol(rest.substr(last + 1));
        if (baud < 1 || baud > 4000000) {
            error = "the baud rate must be from 1 to 4000000, not " + rest.substr(last + 1);
            return false;
        }
        s.baud = int(baud);
        rest = rest.substr(0, last);
    }
    if (rest.empty()) {
        error = usage;
        return false;
    }
    s.port = rest;
    spec = s;
    return true;
}

bool parse_dial(const std::string &text, Dial &dial, std::string &error) {
    std::string hz = text, side = "usb";
    if (std::size_t colon = text.find(':'); colon != std::string::npos) {
        hz = text.substr(0, colon);
        side = text.substr(colon + 1);
    }
    if (!all_digits(hz) || std::stoll(hz) < 1 || std::stoll(hz) > 300'000'000'000LL ||
        (side != "usb" && side != "lsb")) {
        error = "must be HZ or HZ:usb or HZ:lsb, HZ a whole number of hertz (14079000), "
                "not '" +
                text + "'";
        return false;
    }
    dial.known = true;
    dial.hz = std::stoll(hz);
    dial.mode = side == "usb" ? "USB" : "LSB";
    return true;
}

} // namespace host::rig
