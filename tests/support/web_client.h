// A WebSocket client of the station's /screen, for tests and benchmarks: a plain socket, the
// upgrade, and the server's frames taken apart as they come. It reads only when asked, so a
// test can also hold one that never reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct WebFrame {
    int opcode = 0; // 1 text, 2 binary, 8 close, 9 ping, 10 pong
    std::string payload;
};

// A TCP connection to 127.0.0.1:port, or -1. receive_buffer, when not 0, is the socket's
// receive buffer, set before connecting (a small one makes a client that never reads hold
// up the server's writes soon).
int connect_loopback(int port, int receive_buffer = 0);

class WebSocketClient {
  public:
    WebSocketClient() = default;
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient &) = delete;
    WebSocketClient &operator=(const WebSocketClient &) = delete;

    // Connects to 127.0.0.1:port and asks for path as a WebSocket; false, with what the
    // server answered in error, when it does not switch protocols; receive_buffer as for
    // connect_loopback().
    bool open(int port, const std::string &path, std::string &error, int receive_buffer = 0);
    // Reads what has come, waiting at most timeout_ms for the first byte; the whole frames
    // it completes are added to frames. False once the server has closed the connection.
    bool read(std::vector<WebFrame> &frames, int timeout_ms);
    void close();
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::string input_;
};

// Takes the whole server frames (unmasked) off the front of bytes, in order; a frame cut
// short at the end stays in bytes for the next read.
std::vector<WebFrame> take_frames(std::string &bytes);

} // namespace testing_support
