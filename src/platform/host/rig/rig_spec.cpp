/*
 * Parses the --rig and --dial texts into a RigSpec and a Dial. Each parser writes its result only
 * after every check has passed, so on failure the caller's value is unchanged and error holds the
 * reason. The word rigctld and that model's number lead to the same kind of spec, with a network
 * address as its port; other models take a device and perhaps a baud rate.
 */
#include "platform/host/rig/rig_spec.h"

#include <cctype>

#include "platform/host/base/host_port.h"

namespace host::rig {

namespace {

// Refusing empty text and more than 12 digits means std::stoll can neither throw nor overflow on
// what passes.
bool all_digits(const std::string &s) {
    if (s.empty() || s.size() > 12) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// HOST, [HOST] or HOST:PORT, [HOST]:PORT, with the defaults, as hamlib takes it: an IPv6
// address keeps its brackets.
bool network_address(const std::string &text, std::string &address, std::string &error) {
    HostPort a;
    if (!split_host_port(text, a, error)) return false;
    // An empty host becomes the local machine. Brackets are put back so that an IPv6 address's own
    // colons stay apart from the one before the port.
    std::string host = a.host.empty() ? "127.0.0.1" : a.bracketed ? "[" + a.host + "]" : a.host;
    address = host + ":" + (a.port.empty() ? std::to_string(rigctld_port) : a.port);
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
        // "rigctld:" is 8 characters long, so with or without its colon the bare word gives an
        // empty address and takes the defaults.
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
    // Here a number at the end is a port, so this must come before the search for a baud rate.
    if (s.model == rigctld_model) {
        if (!network_address(rest, s.port, error)) return false;
        spec = s;
        return true;
    }
    // Searching from the end lets a device name contain colons: "/dev/ttyUSB0:9600" splits into
    // device and 9600, while a tail that is not all digits stays part of the name.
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
    // The digit check comes first, so std::stoll sees only digits. "14079000" alone means usb, but
    // "14079000:" leaves an empty side and is refused.
    if (!all_digits(hz) || std::stoll(hz) < 1 || std::stoll(hz) > 300'000'000'000LL ||
        (side != "usb" && side != "lsb")) {
        error = "must be HZ or HZ:usb or HZ:lsb, HZ a whole number of hertz (14079000), "
                "not '" +
                text + "'";
        return false;
    }
    dial.known = true;
    dial.hz = std::stoll(hz);
    // These are spellings that sideband_of knows, so radio_hz can work from a dial given by hand.
    dial.mode = side == "usb" ? "USB" : "LSB";
    return true;
}

} // namespace host::rig
