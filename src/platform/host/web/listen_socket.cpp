/*
 * Turns a numeric address and a port into a bound, listening TCP socket, and formats the same pair
 * for messages. Both functions take an address with a colon in it for IPv6 and one without for
 * IPv4. The caller owns the returned descriptor.
 */
#include "platform/host/web/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host::web {

std::string address_text(const std::string &address, int port) {
    bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

int listen_on(const std::string &address, int port, std::string &error) {
    // The storage is large enough for either family, and zeroing it leaves the IPv6 scope and flow
    // fields at 0.
    sockaddr_storage storage{};
    socklen_t length = 0;
    bool v6 = address.find(':') != std::string::npos;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(std::uint16_t(port));
        // inet_pton takes numeric forms only and looks up no names, so "localhost" is refused in
        // the IPv4 branch.
        if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) {
            error = "not a numeric IPv6 address";
            return -1;
        }
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(std::uint16_t(port));
        if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) {
            error = "not a numeric IPv4 address";
            return -1;
        }
        length = sizeof *a;
    }
    int s = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::strerror(errno);
        return -1;
    }
    int on = 1;
    // Lets the program bind again soon after a restart, while old connections on the port are
    // still in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(s, reinterpret_cast<sockaddr *>(&storage), length) != 0 || listen(s, 64) != 0) {
        error = std::strerror(errno);
        close(s);
        return -1;
    }
    return s;
}

} // namespace host::web
