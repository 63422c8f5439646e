// UDP datagrams of raw samples as the capture input, as SDR programs send them: signed
// 16-bit little-endian, 48000 Hz mono unless --rx-rate says otherwise. A datagram is cut
// to whole frames (an odd byte or a partial frame at its end is dropped); frames that do
// not fit the reader's request wait for the next read.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/host/audio/datagram_samples.h"
#include "platform/host/audio/sample_stream.h"
#include "platform/host/base/host_port.h"
#include "platform/host/base/stop_wake.h"

namespace host {

namespace {

constexpr const char *default_address = "127.0.0.1";
constexpr const char *default_port = "7355";
constexpr int default_rate = 48000;
// Room in the kernel for bursts while the reader is busy: about 2 s at 48 kHz.
constexpr int receive_buffer_bytes = 1 << 18;

class UdpStream : public SampleStream {
  public:
    UdpStream(std::string name, int socket, const RawFormat &format)
        : name_(std::move(name)), socket_(socket), format_(format),
          wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), datagram_(65536),
          samples_(format.channels) {}
    ~UdpStream() override {
        ::close(socket_);
        if (wake_ >= 0) ::close(wake_);
    }

    Chunk read(std::int16_t *out, std::size_t max, int timeout_ms) override {
        if (samples_.empty()) {
            Status s = receive(timeout_ms);
            if (s != Status::data) return {s, 0, 0};
        }
        return {Status::data, samples_.take(out, max), format_.rate};
    }

    void stop() override {
        stopping_ = true;
        std::uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }
    void wake_on_stop() override { wakes_on_stop_ = true; }
    bool live() const override { return true; }
    const std::string &name() const override { return name_; }

  private:
    // Waits for a datagram with at least one whole frame; a stop asked from outside ends
    // the wait as if nothing had come, once wake_on_stop() is set.
    Status receive(int timeout_ms) {
        for (;;) {
            if (stopping_) return Status::ended;
            pollfd fds[3] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}, {stop_wake_fd(), POLLIN, 0}};
            int r = ::poll(fds, wakes_on_stop_ ? 3 : 2, timeout_ms);
            if (r < 0 && errno == EINTR) continue;
            if (stopping_ || fds[1].revents) return Status::ended;
            if (r <= 0 || !fds[0].revents) return Status::idle;
            ssize_t got = ::recv(socket_, datagram_.data(), datagram_.size(), MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return Status::idle;
            }
            if (!samples_.put(datagram_.data(), std::size_t(got))) continue;
            return Status::data;
        }
    }

    std::string name_;
    int socket_;
    RawFormat format_;
    int wake_;
    std::atomic<bool> stopping_{false};
    bool wakes_on_stop_ = false; // set before the reads begin, on the thread that reads
    std::vector<unsigned char> datagram_;
    DatagramSamples samples_;
};

// "udp", "udp:PORT", "udp:ADDRESS:PORT", "udp:[V6ADDRESS]:PORT".
bool split_spec(const std::string &spec, std::string &address, std::string &port) {
    address = default_address;
    port = default_port;
    if (spec == "udp") return true;
    std::string rest = spec.substr(4);
    bool alone = is_port_alone(rest);
    HostPort where;
    std::string why;
    if (!split_host_port(alone ? ":" + rest : rest, where, why) || where.port.empty())
        return false;
    if (!alone) {
        if (where.host.empty()) return false;
        address = where.host;
    }
    port = where.port;
    return true;
}

} // namespace

std::unique_ptr<SampleStream> open_udp(const std::string &spec, const RawFormat &format,
                                       std::string &error) {
    std::string address, port;
    if (!split_spec(spec, address, port)) {
        error = "--rx " + spec + ": give udp, udp:PORT or udp:ADDRESS:PORT (port 1 to 65535)";
        return nullptr;
    }
    RawFormat f = format;
    if (!f.rate) f = RawFormat{default_rate, 1};
    std::string name = "udp:" + address + ":" + port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (int r = getaddrinfo(address.c_str(), port.c_str(), &hints, &found); r != 0) {
        error = "--rx " + spec + ": " + gai_strerror(r);
        return nullptr;
    }
    int s = -1;
    std::string why;
    for (addrinfo *a = found; a && s < 0; a = a->ai_next) {
        s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            why = std::strerror(errno);
            continue;
        }
        // No SO_REUSEADDR or SO_REUSEPORT: a port another program (or another run) receives
        // on is refused, never shared with it, so no one else takes the datagrams unseen.
        int size = receive_buffer_bytes;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        if (::bind(s, a->ai_addr, a->ai_addrlen) != 0) {
            why = std::strerror(errno);
            if (errno == EADDRINUSE) why += " (another program receives on it)";
            ::close(s);
            s = -1;
        }
    }
    freeaddrinfo(found);
    if (s < 0) {
        error = "cannot listen on " + name + ": " + why;
        return nullptr;
    }
    return std::make_unique<UdpStream>(name, s, f);
}

} // namespace host
