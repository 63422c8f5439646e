/*
 * Splits a network address into host, bracket flag and port, checking its form only and resolving
 * nothing. A leading bracket decides which branch finds the host; both leave the remainder to one
 * shared port check.
 */
#include "platform/host/base/host_port.h"

namespace host {

namespace {

bool port_number(const std::string &text) {
    // Digits alone and at most five of them keep std::stoi from throwing: 99999 still fits an int,
    // then fails the range. Leading zeros pass, so "00080" is 80.
    if (!is_port_alone(text) || text.size() > 5) return false;
    int value = std::stoi(text);
    return value >= 1 && value <= 65535;
}

} // namespace

bool is_port_alone(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool split_host_port(const std::string &text, HostPort &address, std::string &error) {
    HostPort a;
    std::string rest; // what follows the host: empty or ":PORT"
    if (!text.empty() && text.front() == '[') {
        std::size_t close = text.find(']');
        if (close == std::string::npos || close == 1) {
            error = "an IPv6 address is written in brackets, [ADDRESS]:PORT";
            return false;
        }
        a.host = text.substr(1, close - 1);
        a.bracketed = true;
        rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            error = "after the address in brackets comes :PORT or nothing";
            return false;
        }
    } else {
        // Without brackets a second colon is refused, since host and port could not be told apart.
        std::size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            error = "an IPv6 address is written in brackets, [ADDRESS]:PORT";
            return false;
        }
        a.host = text.substr(0, colon);
        if (colon != std::string::npos) rest = text.substr(colon);
    }
    if (!rest.empty()) {
        a.port = rest.substr(1);
        if (!port_number(a.port)) {
            error = "the port must be a number from 1 to 65535";
            return false;
        }
    }
    // The caller's address is assigned only here, so a refused text leaves it untouched.
    address = a;
    return true;
}

} // namespace host
