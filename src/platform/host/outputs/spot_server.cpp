// The spots' telnet server: one thread of its own ("spots") waits in poll() on the
// listening socket, the clients' sockets (all non-blocking) and an eventfd that take() and
// finish() write to wake it. take() only queues the DX line, bounded; the thread hands it
// to every client logged in, each with its own bounded backlog, so that a client that does
// not read costs only itself.
#include "platform/host/outputs/spot_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/host/outputs/telnet_lines.h"
#include "platform/host/base/host_port.h"
#include "platform/host/base/trace.h"

namespace host::outputs {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *prompt = "Please enter your callsign: ";
constexpr std::size_t max_call = 12;
// What is read of one client in one round, so that a client sending fast cannot keep the
// thread from the others.
constexpr std::size_t read_per_round = 16 << 10;
// How long finish() lets the clients take what is still queued for them.
constexpr auto finish_wait = std::chrono::milliseconds(1000);

// A call sign as a client gives it: letters, digits, '/' and '-', up to 12; in upper case.
bool client_call(std::string text, std::string &call) {
    // Blanks at both ends are dropped before the length is judged, so they do not count toward the
    // 12. "n0call/p " becomes N0CALL/P, 8 characters; a blank inside the call is refused. The
    // caller's call is written only on success.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && blank(text[first]))
        ++first;
    text.erase(0, first);
    if (text.empty() || text.size() > max_call) return false;
    for (char &c : text) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        bool fits = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-';
        if (!fits) return false;
    }
    call = text;
    return true;
}

struct Address {
    sockaddr_storage socket{};
    socklen_t length = 0;
    std::string text; // 127.0.0.1:7300, [::1]:7300
};

// Any family but AF_INET6 is read as IPv4, so the caller passes an address of one of these two.
// The buffer has room for the longer IPv6 form and starts as "?", which stays if the conversion
// fails.
std::string address_text(const sockaddr *a) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (a->sa_family == AF_INET6) {
        auto *v6 = reinterpret_cast<const sockaddr_in6 *>(a);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    auto *v4 = reinterpret_cast<const sockaddr_in *>(a);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
}

// "PORT", "ADDRESS:PORT", "[V6ADDRESS]:PORT"; numeric addresses (and localhost) only, so
// that nothing waits on a name service at start.
bool parse_address(const std::string &text, Address &out) {
    HostPort where;
    std::string why;
    bool alone = is_port_alone(text);
    // A port alone gets a colon in front so that split_host_port can take both forms: 7300 is
    // split as :7300, and its host is then set to 127.0.0.1.
    if (!split_host_port(alone ? ":" + text : text, where, why) || where.port.empty()) return false;
    if (alone) where.host = "127.0.0.1";
    std::string host = where.host == "localhost" ? "127.0.0.1" : where.host;
    int number = where.port_number();
    // The brackets alone choose the family: an IPv6 address without them goes to the IPv4 branch,
    // where inet_pton refuses it. So does any name but localhost, and an empty host.
    bool v6 = where.bracketed;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&out.socket);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(std::uint16_t(number));
        if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return false;
        out.length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&out.socket);
        a->sin_family = AF_INET;
        a->sin_port = htons(std::uint16_t(number));
        if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return false;
        out.length = sizeof *a;
    }
    out.text = address_text(reinterpret_cast<sockaddr *>(&out.socket));
    return true;
}

// One connection, touched only by the server's thread. Whoever finds a reason to end it sets gone
// and leaves the socket open; close_gone() closes the descriptor and removes the entry.
struct Client {
    int fd = -1;
    std::string address;
    std::string call; // empty until logged in
    TelnetLines input;
    std::string output; // not yet taken by the client
    Clock::time_point login_by;
    const char *gone = nullptr; // why it is to be closed
};

// Two sides meet here: take() and finish() run on the callers' threads and touch only the members
// under mutex_ and the eventfd, while run() has the clients to itself and needs no lock for them.
class SpotServer : public Sink {
  public:
    SpotServer(int listener, int wake, std::string address, const SpotServerLimits &limits)
        : listener_(listener), wake_(wake), address_(std::move(address)), limits_(limits) {
        host::trace("spots-listen", "%s", address_.c_str());
        // The thread starts in the body, not in the initializer list: thread_ is declared before
        // the mutex, the queue and the clients, which must exist before run() uses them.
        thread_ = std::thread([this] { run(); });
    }
    // A std::thread destroyed while still joinable ends the program, so the destructor stops it if
    // nobody called finish().
    ~SpotServer() override { finish(); }

    void take(const Event &event) override {
        if (event.name != "spot") return;
        auto dx = event.object.find("dx");
        if (dx == event.object.end() || !dx->is_string()) return;
        {
            std::lock_guard lock(mutex_);
            if (finishing_) return;
            // At the bound the new spot is the one lost; those already queued keep their order. No
            // wake is needed, since the queue is not empty and the thread has been woken for it.
            if (queue_.size() >= limits_.queue_spots) {
                ++dropped_;
                return;
            }
            queue_.push_back(dx->get<std::string>() + "\r\n");
        }
        wake();
    }

    void finish() override {
        {
            std::lock_guard lock(mutex_);
            // Makes a second call harmless, such as the destructor's after an explicit finish():
            // the descriptors must be closed once only.
            if (finishing_) return;
            finishing_ = true;
        }
        wake();
        // The join comes before the two closes because the thread polls both descriptors until it
        // ends.
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
        ::close(wake_);
    }

  private:
    // The eventfd adds up its writes, so several wakes before the thread looks become one, and one
    // made while it is busy still ends its next poll().
    void wake() {
        std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    // Each round hands out the queued spots, waits in poll(), serves the sockets that are ready,
    // then marks late logins and closes what is gone. Clients are removed only at the end of a
    // round, since until then their positions must match those in fds.
    void run() {
        pthread_setname_np(pthread_self(), "spots");
        std::optional<Clock::time_point> finish_by;
        for (;;) {
            bool finishing = hand_out_queue();
            // Set once, when finishing is first seen, so later rounds do not push the deadline
            // back. The loop ends when no client has output left or after the 1000 ms.
            if (finishing && !finish_by) finish_by = Clock::now() + finish_wait;
            if (finish_by) {
                bool sent = std::all_of(clients_.begin(), clients_.end(),
                                        [](const Client &c) { return c.output.empty(); });
                if (sent || Clock::now() >= *finish_by) break;
            }
            bool accepting = !finish_by && Clock::now() >= accept_after_;
            // poll() skips a negative descriptor, so while accepting is paused the listener's slot
            // stays in place and the clients still begin at index 2.
            std::vector<pollfd> fds = {{wake_, POLLIN, 0}, {accepting ? listener_ : -1, POLLIN, 0}};
            for (const Client &c : clients_)
                fds.push_back({c.fd, short(POLLIN | (c.output.empty() ? 0 : POLLOUT)), 0});
            int r = ::poll(fds.data(), fds.size(), wait_ms(finish_by));
            if (r < 0 && errno != EINTR) break;
            if (r < 0) continue;
            if (fds[0].revents) {
                std::uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
            }
            if (fds[1].revents) accept_clients();
            // Clients just accepted stand at the end of clients_ and have no entry in fds; the
            // second condition leaves them for the next round.
            for (std::size_t i = 0; i < clients_.size() && i + 2 < fds.size(); ++i) {
                short events = fds[i + 2].revents;
                // A hangup or an error is also handled by reading: recv() then reports the end or
                // the failure, and read_from() notes it as the reason.
                if (events & (POLLIN | POLLHUP | POLLERR)) read_from(clients_[i]);
                if (events & POLLOUT) send_to(clients_[i]);
            }
            Clock::time_point now = Clock::now();
            for (Client &c : clients_)
                if (c.call.empty() && now >= c.login_by && !c.gone) c.gone = "no-call";
            close_gone();
        }
        for (Client &c : clients_)
            if (!c.gone) c.gone = "stop";
        close_gone();
    }

    // Until the nearest login deadline, the end of finish()'s wait or of a pause in
    // accepting; -1 when none.
    int wait_ms(const std::optional<Clock::time_point> &finish_by) const {
        std::optional<Clock::time_point> next = finish_by;
        if (accept_after_ > Clock::now() && (!next || accept_after_ < *next)) next = accept_after_;
        for (const Client &c : clients_)
            if (c.call.empty() && (!next || c.login_by < *next)) next = c.login_by;
        if (!next) return -1;
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on 0 until the deadline.
        // A deadline already past gives 0, and one 120 s away is waited for in steps of at most 60
        // s.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        return int(std::clamp<long long>(ms, 0, 60'000));
    }

    // The queued spots to every client logged in; true once finish() has been asked.
    bool hand_out_queue() {
        std::deque<std::string> lines;
        std::size_t dropped;
        bool finishing;
        {
            std::lock_guard lock(mutex_);
            // The swap empties the queue in one short step, so take() does not wait for the sends
            // below. Reading finishing_ under the same lock means that once it is true, these
            // lines include the last spots taken.
            lines.swap(queue_);
            dropped = dropped_;
            finishing = finishing_;
        }
        // dropped_ is a running total: after 3 drops and then 2 more, the traces say 3 and 5, and
        // only the first also goes to stderr.
        if (dropped > said_dropped_) {
            if (said_dropped_ == 0)
                std::fprintf(stderr,
                             "mthell: --spots: the server fell behind the station and dropped "
                             "spots (more are only traced)\n");
            host::trace("spots-dropped", "%zu", dropped);
            said_dropped_ = dropped;
        }
        for (const std::string &line : lines)
            for (Client &c : clients_)
                if (!c.call.empty()) queue_to(c, line);
        return finishing;
    }

    // Adds text to what the client is sent; a client whose backlog would pass the bound is
    // dropped.
    void queue_to(Client &c, const std::string &text) {
        if (c.gone) return;
        // With the default 65536 bytes, 65500 waiting and a line of 36 just fit; a line of 37
        // marks the client and is not added.
        if (c.output.size() + text.size() > limits_.backlog_bytes) {
            c.gone = "unread";
            return;
        }
        c.output += text;
        // Sending at once spares a round of poll(); what the socket does not take stays in output
        // for POLLOUT.
        send_to(c);
    }

    void accept_clients() {
        for (;;) {
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            int fd = ::accept4(listener_, reinterpret_cast<sockaddr *>(&from), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // These two concern one interrupted call or one connection that ended early, so
                // the next pending connection is tried at once.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors the connection stays pending: rather than poll on a
                // listener that is always ready, it waits a second for the next try.
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    accept_after_ = Clock::now() + std::chrono::seconds(1);
                return;
            }
            std::string address = address_text(reinterpret_cast<sockaddr *>(&from));
            // Clients still without a call sign count as well. The refusal is sent in a single
            // try, so a newcomer cannot hold up the thread.
            if (clients_.size() >= limits_.clients) {
                std::string full = "Sorry, this spot server is full (" +
                                   std::to_string(limits_.clients) +
                                   " clients); please try again later.\r\n";
                (void)!::send(fd, full.data(), full.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::close(fd);
                host::trace("spots-full", "%s", address.c_str());
                continue;
            }
            Client &c = clients_.emplace_back();
            c.fd = fd;
            c.address = address;
            c.login_by = Clock::now() + limits_.login_wait;
            // The reference c holds only until the next emplace_back, which may move the vector;
            // it is used up before the loop goes round.
            queue_to(c, prompt);
        }
    }

    void read_from(Client &c) {
        char buffer[4096];
        // Four full buffers of 4096 bytes reach the 16384 of one round. What is left stays in the
        // socket, and poll() reports it again.
        for (std::size_t taken = 0; taken < read_per_round && !c.gone;) {
            ssize_t got = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got <= 0) {
                c.gone = got == 0 ? "closed" : "error";
                return;
            }
            taken += std::size_t(got);
            // One read may hold several lines: the first that is a call logs the client in and the
            // rest are ignored. Input is still read after the login, which is how a closed
            // connection is noticed.
            c.input.feed(buffer, std::size_t(got), [&](const std::string &line, bool too_long) {
                if (!c.call.empty() || c.gone) return; // logged in: what it says is ignored
                std::string call;
                if (too_long || !client_call(line, call)) {
                    // Asking again does not move login_by, so wrong answers do not lengthen the
                    // time allowed.
                    queue_to(c, prompt);
                    return;
                }
                c.call = call;
                host::trace("spots-login", "%s %s", c.call.c_str(), c.address.c_str());
                queue_to(c, "Hello " + c.call + ", this is mthell " MTHELL_VERSION " on " +
                                address_ + ": spots follow.\r\n");
            });
        }
    }

    void send_to(Client &c) {
        while (!c.output.empty() && !c.gone) {
            ssize_t sent =
                ::send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (sent < 0) {
                c.gone = "error";
                return;
            }
            // send() may take only part: of 100 bytes with 60 taken, the last 40 stay, in order,
            // for the next try.
            c.output.erase(0, std::size_t(sent));
        }
    }

    void close_gone() {
        // The predicate also traces and closes the descriptor, which works because erase_if asks
        // it exactly once for each client.
        std::erase_if(clients_, [this](Client &c) {
            if (!c.gone) return false;
            const char *call = c.call.empty() ? "-" : c.call.c_str();
            if (std::strcmp(c.gone, "unread") == 0) {
                ++unread_;
                if (unread_ == 1)
                    std::fprintf(stderr,
                                 "mthell: --spots: %s at %s did not read its spots and was "
                                 "dropped (more are only traced)\n",
                                 call, c.address.c_str());
                host::trace("spots-gone", "%s %s unread %zu", call, c.address.c_str(), unread_);
            } else {
                host::trace("spots-gone", "%s %s %s", call, c.address.c_str(), c.gone);
            }
            ::close(c.fd);
            return true;
        });
    }

    int listener_;
    int wake_;
    std::string address_;
    // The bounds are fixed at construction, so both sides read them without the lock.
    SpotServerLimits limits_;
    std::thread thread_;

    std::mutex mutex_; // guards what take() and finish() share with the thread
    std::deque<std::string> queue_;
    std::size_t dropped_ = 0;
    bool finishing_ = false;

    // The thread's own.
    std::vector<Client> clients_;
    std::size_t said_dropped_ = 0;
    Clock::time_point accept_after_{};
    std::size_t unread_ = 0;
};

} // namespace

std::shared_ptr<Sink> open_spot_server(const std::string &address_and_port, std::string &error,
                                       const SpotServerLimits &limits) {
    Address address;
    if (!parse_address(address_and_port, address)) {
        error = "--spots " + address_and_port +
                ": give PORT, ADDRESS:PORT or [IPV6ADDRESS]:PORT (a numeric address, a port "
                "from 1 to 65535)";
        return nullptr;
    }
    int s = ::socket(address.socket.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    if (s >= 0) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&address.socket), address.length) != 0 ||
        ::listen(s, 16) != 0) {
        // The reason is put together before close(), which may change errno.
        error = "cannot listen on " + address.text + ": " + std::strerror(errno);
        if (s >= 0) ::close(s);
        return nullptr;
    }
    // Non-blocking, so that neither the write in wake() nor the thread's read can wait.
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        error = std::string("--spots: ") + std::strerror(errno);
        ::close(s);
        return nullptr;
    }
    // From here the server owns both descriptors and closes them in finish().
    return std::make_shared<SpotServer>(s, wake, address.text, limits);
}

} // namespace host::outputs
