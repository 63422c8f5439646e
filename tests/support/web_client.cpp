/*
 * Connects to a WebSocket server on the loopback address and splits what it sends into frames.
 * open() makes the socket through connect_loopback(), sends the upgrade and waits for the answer's
 * head. Bytes past that head stay in input_, which read() adds to and take_frames() empties from
 * the front. input_ belongs to one connection, so close() clears it along with the descriptor.
 */
#include "support/web_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace testing_support {

std::vector<WebFrame> take_frames(std::string &bytes) {
    std::vector<WebFrame> frames;
    std::size_t at = 0;
    while (at + 2 <= bytes.size()) {
        // The mask drops the top four bits, the final-fragment flag among them, so fragments of
        // one message come out as separate frames.
        int opcode = bytes[at] & 0x0f;
        std::uint64_t length = std::uint8_t(bytes[at + 1]) & 0x7f;
        std::size_t head = 2;
        if (length == 126) {
            if (at + 4 > bytes.size()) break;
            // Lengths are big-endian: bytes 0x01 0x2C give 1 * 256 + 44 = 300. The cast keeps a
            // byte of 0x80 or more from sign-extending into the high bits.
            length = std::uint64_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint8_t(bytes[at + 3]);
            head = 4;
        } else if (length == 127) {
            if (at + 10 > bytes.size()) break;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = length << 8 | std::uint8_t(bytes[at + 2 + std::size_t(i)]);
            head = 10;
        }
        if (at + head + length > bytes.size()) break;
        frames.push_back(WebFrame{opcode, bytes.substr(at + head, std::size_t(length))});
        at += head + std::size_t(length);
    }
    // Erasing once after the loop moves the cut-short remainder only one time, however many frames
    // were taken.
    bytes.erase(0, at);
    return frames;
}

int connect_loopback(int port, int receive_buffer) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

WebSocketClient::~WebSocketClient() {
    close();
}

void WebSocketClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    input_.clear();
}

bool WebSocketClient::open(int port, const std::string &path, std::string &error,
                           int receive_buffer) {
    close();
    fd_ = connect_loopback(port, receive_buffer);
    if (fd_ < 0) {
        error = "cannot connect";
        return false;
    }
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the peer has closed into an error return instead of a
    // SIGPIPE that would end the test process. A short send counts as failure too.
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        error = "cannot send the upgrade";
        close();
        return false;
    }
    // The answer's head, and what came after it (the first frames) kept for read().
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (input_.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop check the ten-second deadline even when
        // nothing arrives.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        input_.append(buffer, std::size_t(n));
    }
    std::size_t end = input_.find("\r\n\r\n");
    if (end == std::string::npos || input_.rfind("HTTP/1.1 101", 0) != 0) {
        // The status line must be copied before close(), which clears input_.
        error = "the server answered: " + input_.substr(0, input_.find("\r\n"));
        close();
        return false;
    }
    input_.erase(0, end + 4);
    return true;
}

bool WebSocketClient::read(std::vector<WebFrame> &frames, int timeout_ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    bool open = true;
    if (poll(&p, 1, timeout_ms) > 0) {
        char buffer[65536];
        ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            input_.append(buffer, std::size_t(n));
        else if (n == 0)
            open = false;
    }
    // This runs after a timeout or a close as well, so frames that arrived with the upgrade
    // answer, or just before the end, are still delivered.
    for (WebFrame &f : take_frames(input_))
        frames.push_back(std::move(f));
    return open;
}

} // namespace testing_support
