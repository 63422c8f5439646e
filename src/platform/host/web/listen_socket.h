// The web server's listening socket, made by the program rather than by the HTTP library,
// so that an IPv4 or IPv6 address is bound as given and a failure is told in the program's
// words.
#pragma once

#include <string>

namespace host::web {

// A non-blocking listening socket on address (numeric IPv4, or IPv6 without brackets) and
// port; -1 with the reason ("Address already in use") in error.
int listen_on(const std::string &address, int port, std::string &error);

// 127.0.0.1:8073, [::1]:8073: an address and port as the trace and the messages write them.
std::string address_text(const std::string &address, int port);

} // namespace host::web
