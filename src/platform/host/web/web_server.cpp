// The server on the WebSocket library's own poll loop, on one thread ("web"): that thread
// alone calls into the library, but for lws_cancel_service(), which any thread calls to
// wake it (the event sink, a stream with something new, stop). The program accepts on its
// own listening socket and hands each connection to the library, which parses the request
// (its headers at most 16 KiB, decoded once) and calls back here. A plain request is
// answered and closed; its body is written in chunks as the client takes them. The
// long-lived clients (/events, /screen) are written only when their pipe is free, so that
// nothing queues for them beyond one partial write; one that takes nothing for 10 s while
// its pipe stays full is dropped.
#include "platform/host/web/web_server.h"

#include <arpa/inet.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/host/base/trace.h"
#include "platform/host/web/http_routes.h"
#include "platform/host/web/key_access.h"
#include "platform/host/web/listen_socket.h"

namespace host::web {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_key_body = 4096;
constexpr std::size_t max_message = 4096;     // what a /screen client may send in one message
constexpr std::size_t write_chunk = 16384;    // of a plain body, or of /events records at once
constexpr std::size_t spare_connections = 64; // for plain requests, beyond the long-lived
constexpr lws_usec_t tick_us = 50 * LWS_US_PER_MS;

// Wakes the service thread from any thread for as long as the library's context lives.
// Many wakes before the thread comes round (a screen update for fifty clients) cost one:
// the thread clears `pending` before it looks at what is due.
struct Waker {
    std::mutex mutex;
    lws_context *context = nullptr;
    std::atomic<bool> pending{false};
    void wake() {
        if (pending.exchange(true)) return;
        std::lock_guard lock(mutex);
        if (context) lws_cancel_service(context);
    }
};

enum class Kind { plain, key, events, screen };

struct Connection {
    std::string address;
    Kind kind = Kind::plain;
    // A plain answer's body still to write; done once all of it is written.
    std::string body;
    std::size_t sent = 0;
    bool done = false;
    std::string key_body;
    // A long-lived client.
    bool slot = false;
    std::optional<Clock::time_point> choked_since;
    std::shared_ptr<StationFeed::Client> events;
    Clock::time_point last_write;
    std::unique_ptr<Stream> stream;
    std::shared_ptr<std::atomic<bool>> ready;
    bool tells_ready = false; // the stream says when it has something
    std::string message;      // what a /screen client sent of its current message
    const char *gone = nullptr;
    std::vector<unsigned char> out; // LWS_PRE and a frame, reused
};

class Server;

struct Tick {
    lws_sorted_usec_list_t sul{}; // first: the callback is given its address
    Server *server = nullptr;
};

class Server : public WebServer {
  public:
    Server(const WebConfig &config, StreamSource *screen)
        : config_(config), screen_(screen), waker_(std::make_shared<Waker>()) {
        tick_.server = this;
    }
    ~Server() override { stop(); }

    bool start(std::string &error);
    void stop() override;

    int http(lws *wsi, lws_callback_reasons reason, void *in, std::size_t len);
    int listener(lws_callback_reasons reason);
    void tick();

  private:
    void run();
    void accept_all();
    int request(lws *wsi, Connection *c, const char *uri);
    int confirm_upgrade(lws *wsi, Connection *c, const char *protocol);
    int answer(lws *wsi, Connection *c, Response response, bool head);
    int write_body(lws *wsi, Connection *c);
    int begin_events(lws *wsi, Connection *c, bool head);
    int write_events(lws *wsi, Connection *c);
    int begin_key(lws *wsi, Connection *c);
    int finish_key(lws *wsi, Connection *c);
    void screen_established(lws *wsi, Connection *c);
    int write_screen(lws *wsi, Connection *c);
    int screen_received(lws *wsi, Connection *c, const void *in, std::size_t len);
    void gone(lws *wsi, Connection *c);
    bool take_slot(Connection *c);
    void drop_unread(lws *wsi, Connection *c);

    WebConfig config_;
    StreamSource *screen_;
    std::shared_ptr<Waker> waker_;
    std::string where_;
    int listen_fd_ = -1;
    lws_context *context_ = nullptr;
    lws_vhost *vhost_ = nullptr;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> finishing_{false};
    std::atomic<bool> events_due_{false};
    Tick tick_;
    // The service thread's alone.
    std::set<lws *> long_lived_;
    std::size_t connections_ = 0;
    std::size_t clients_ = 0;
    std::size_t key_refusals_ = 0;
    std::size_t unread_drops_ = 0;
    // For stop to wait for the /events clients to take what was queued for them.
    std::mutex events_mutex_;
    std::condition_variable events_ended_;
    std::size_t events_clients_ = 0;
    std::once_flag stopped_;
};

Server *server_of(lws *wsi) {
    return static_cast<Server *>(lws_context_user(lws_get_context(wsi)));
}

int http_callback(lws *wsi, lws_callback_reasons reason, void *, void *in, std::size_t len) {
    return server_of(wsi)->http(wsi, reason, in, len);
}

int listener_callback(lws *wsi, lws_callback_reasons reason, void *, void *, std::size_t) {
    return server_of(wsi)->listener(reason);
}

const lws_protocols protocols[] = {
    // The first is the default: HTTP, and a WebSocket that asks for no protocol (the page's).
    {"mthell-screen", http_callback, 0, max_message, 0, nullptr, 256 * 1024},
    {"mthell-listen", listener_callback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

std::string peer_text(const sockaddr_storage &a) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET6) {
        auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
}

std::string header(lws *wsi, lws_token_indexes token) {
    int n = lws_hdr_total_length(wsi, token);
    if (n <= 0) return "";
    std::string text(std::size_t(n) + 1, '\0');
    if (lws_hdr_copy(wsi, text.data(), n + 1, token) < 0) return "";
    text.resize(std::size_t(n));
    return text;
}

bool has_header(lws *wsi, lws_token_indexes token) {
    return lws_hdr_total_length(wsi, token) > 0;
}

std::string method_of(lws *wsi) {
    static const struct {
        lws_token_indexes token;
        const char *name;
    } methods[] = {{WSI_TOKEN_GET_URI, "GET"},       {WSI_TOKEN_POST_URI, "POST"},
                   {WSI_TOKEN_HEAD_URI, "HEAD"},     {WSI_TOKEN_OPTIONS_URI, "OPTIONS"},
                   {WSI_TOKEN_PUT_URI, "PUT"},       {WSI_TOKEN_PATCH_URI, "PATCH"},
                   {WSI_TOKEN_DELETE_URI, "DELETE"}, {WSI_TOKEN_CONNECT, "CONNECT"}};
    for (const auto &m : methods)
        if (has_header(wsi, m.token)) return m.name;
    return "";
}

// The status line and headers of a plain answer (Connection: close: one request each).
bool write_head(lws *wsi, int status, const char *type, const std::string &length,
                const char *allow) {
    unsigned char buffer[LWS_PRE + 1024];
    unsigned char *start = buffer + LWS_PRE, *p = start, *end = buffer + sizeof buffer - 1;
    auto add = [&](const char *name, const std::string &value) {
        return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char *>(name),
                                           reinterpret_cast<const unsigned char *>(value.data()),
                                           int(value.size()), &p, end) == 0;
    };
    bool ok = lws_add_http_header_status(wsi, unsigned(status), &p, end) == 0 &&
              add("Content-Type:", type) && (length.empty() || add("Content-Length:", length)) &&
              add("Cache-Control:", "no-cache") && add("X-Content-Type-Options:", "nosniff") &&
              (!allow || add("Allow:", allow)) && (length.empty() || add("Connection:", "close")) &&
              lws_finalize_http_header(wsi, &p, end) == 0;
    return ok && lws_write(wsi, start, std::size_t(p - start), LWS_WRITE_HTTP_HEADERS) >= 0;
}

void emit_log(int level, const char *line) {
    (void)level;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    host::trace("web-library", "%s", text.c_str());
}

// ---- Accepting

int Server::listener(lws_callback_reasons reason) {
    if (reason == LWS_CALLBACK_RAW_RX_FILE) accept_all();
    return 0;
}

void Server::accept_all() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string address = peer_text(peer);
        if (finishing_ || connections_ >= config_.max_clients + spare_connections) {
            host::trace("web-full", "%s", address.c_str());
            close(fd);
            continue;
        }
        lws *wsi = lws_adopt_socket_vhost(vhost_, fd); // it closes fd when it cannot
        if (!wsi) continue;
        auto *c = new Connection;
        c->address = address;
        lws_set_opaque_user_data(wsi, c);
        ++connections_;
    }
}

// ---- The library's calls on a connection

int Server::http(lws *wsi, lws_callback_reasons reason, void *in, std::size_t len) {
    auto *c = static_cast<Connection *>(lws_get_opaque_user_data(wsi));
    switch (reason) {
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        waker_->pending = false;
        if (events_due_.exchange(false))
            for (lws *w : long_lived_) {
                auto *lc = static_cast<Connection *>(lws_get_opaque_user_data(w));
                if (lc->kind == Kind::events) lws_callback_on_writable(w);
            }
        for (lws *w : long_lived_) {
            auto *lc = static_cast<Connection *>(lws_get_opaque_user_data(w));
            if (lc->kind == Kind::screen && lc->ready->exchange(false)) lws_callback_on_writable(w);
        }
        return 0;
    case LWS_CALLBACK_HTTP:
        if (!c) return -1;
        return request(wsi, c, static_cast<const char *>(in));
    case LWS_CALLBACK_HTTP_BODY:
        if (!c || c->kind != Kind::key) return 0;
        c->key_body.append(static_cast<const char *>(in), len);
        if (c->key_body.size() > max_key_body) {
            c->kind = Kind::plain;
            return answer(wsi, c,
                          {413, "text/plain; charset=utf-8", "a key request is at most 4 KiB\n"},
                          false);
        }
        return 0;
    case LWS_CALLBACK_HTTP_BODY_COMPLETION:
        if (!c || c->kind != Kind::key) return 0;
        return finish_key(wsi, c);
    case LWS_CALLBACK_HTTP_WRITEABLE:
        if (!c) return -1;
        if (c->kind == Kind::events) return write_events(wsi, c);
        return write_body(wsi, c);
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
        if (!c) return -1;
        return confirm_upgrade(wsi, c, static_cast<const char *>(in));
    case LWS_CALLBACK_ESTABLISHED:
        if (!c) return -1;
        screen_established(wsi, c);
        return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE:
        if (!c || c->kind != Kind::screen) return 0;
        return write_screen(wsi, c);
    case LWS_CALLBACK_RECEIVE:
        if (!c || c->kind != Kind::screen) return -1;
        return screen_received(wsi, c, in, len);
    case LWS_CALLBACK_CLOSED:
    case LWS_CALLBACK_CLOSED_HTTP:
        if (c) gone(wsi, c);
        return 0;
    case LWS_CALLBACK_WSI_DESTROY:
        if (c) {
            gone(wsi, c);
            lws_set_opaque_user_data(wsi, nullptr);
            delete c;
            --connections_;
        }
        return 0;
    default:
        return 0;
    }
}

int Server::request(lws *wsi, Connection *c, const char *uri) {
    std::string method = method_of(wsi);
    bool head = method == "HEAD";
    Response response;
    switch (route(config_, screen_ != nullptr, method, uri ? uri : "", false, response)) {
    case Route::answer:
        return answer(wsi, c, std::move(response), head);
    case Route::events:
        return begin_events(wsi, c, head);
    case Route::key:
        return begin_key(wsi, c);
    case Route::screen: // an upgrade comes to confirm_upgrade instead
        return answer(wsi, c, {400, "text/plain; charset=utf-8", "/screen is a WebSocket\n"}, head);
    }
    return -1;
}

// Headers now, and the body as the client takes it; the connection closes once all is sent.
int Server::answer(lws *wsi, Connection *c, Response response, bool head) {
    if (!write_head(wsi, response.status, response.type, std::to_string(response.body.size()),
                    response.allow))
        return -1;
    c->body = head ? std::string() : std::move(response.body);
    c->sent = 0;
    c->done = c->body.empty();
    lws_callback_on_writable(wsi);
    return 0;
}

int Server::write_body(lws *wsi, Connection *c) {
    if (c->done) return -1; // all of it was taken: close
    std::size_t n = std::min(write_chunk, c->body.size() - c->sent);
    c->out.resize(LWS_PRE + n);
    std::memcpy(c->out.data() + LWS_PRE, c->body.data() + c->sent, n);
    bool last = c->sent + n == c->body.size();
    if (lws_write(wsi, c->out.data() + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) <
        0)
        return -1;
    c->sent += n;
    c->done = last;
    // A client that takes nothing more for the timeout is dropped.
    lws_set_timeout(wsi, PENDING_TIMEOUT_HTTP_CONTENT,
                    int(std::max<long long>(1, config_.request_timeout.count() / 1000)));
    lws_callback_on_writable(wsi);
    return 0;
}

bool Server::take_slot(Connection *c) {
    if (finishing_ || clients_ >= config_.max_clients) {
        host::trace("web-full", "%s", c->address.c_str());
        return false;
    }
    ++clients_;
    c->slot = true;
    return true;
}

// ---- /events

int Server::begin_events(lws *wsi, Connection *c, bool head) {
    if (!take_slot(c))
        return answer(
            wsi, c, {503, "text/plain; charset=utf-8", "the station serves no more clients now\n"},
            head);
    if (head) {
        --clients_;
        c->slot = false;
        if (!write_head(wsi, 200, "text/event-stream", "", nullptr)) return -1;
        c->done = true;
        lws_callback_on_writable(wsi);
        return 0;
    }
    if (!write_head(wsi, 200, "text/event-stream", "", nullptr)) return -1;
    lws_http_mark_sse(wsi);
    lws_http_headers_detach(wsi);
    lws_set_timeout(wsi, NO_PENDING_TIMEOUT, 0);
    c->kind = Kind::events;
    c->events = config_.feed->subscribe();
    c->body = ": mthell\n\n";
    c->last_write = Clock::now();
    long_lived_.insert(wsi);
    {
        std::lock_guard lock(events_mutex_);
        ++events_clients_;
    }
    host::trace("web-events-came", "%s", c->address.c_str());
    lws_callback_on_writable(wsi);
    return 0;
}

int Server::write_events(lws *wsi, Connection *c) {
    if (c->gone) return -1;
    // Nothing more while the library still holds part of the last write: it calls again
    // once that has gone (a client that takes nothing is dropped by the tick).
    if (lws_partial_buffered(wsi)) {
        lws_callback_on_writable(wsi);
        return 0;
    }
    std::string out = std::move(c->body);
    c->body.clear();
    bool end = false;
    for (std::string record; out.size() < write_chunk;) {
        if (!c->events->next(record)) {
            end = true;
            break;
        }
        if (record.empty()) break;
        out += record;
    }
    auto now = Clock::now();
    if (out.empty() && now - c->last_write >= config_.keep_alive) out = ": keep-alive\n\n";
    if (!out.empty()) {
        c->out.resize(LWS_PRE + out.size());
        std::memcpy(c->out.data() + LWS_PRE, out.data(), out.size());
        if (lws_write(wsi, c->out.data() + LWS_PRE, out.size(), LWS_WRITE_HTTP) < 0) {
            c->gone = "error";
            return -1;
        }
        c->last_write = now;
    }
    if (end) {
        // Closed once what was written has gone.
        c->gone = c->events->dropped() ? "dropped" : "end";
        lws_callback_on_writable(wsi);
        return 0;
    }
    if (out.size() >= write_chunk) lws_callback_on_writable(wsi);
    return 0;
}

// ---- POST /key

int Server::begin_key(lws *wsi, Connection *c) {
    auto refuse = [&](const char *why, const char *text) {
        std::size_t n = ++key_refusals_;
        host::trace("web-key-refused", "%s %s %zu", c->address.c_str(), why, n);
        return answer(wsi, c, {403, "text/plain; charset=utf-8", text}, false);
    };
    if (!config_.keys) return refuse("off", "this station's page is read-only (no --serve-keys)\n");
    std::string given;
    {
        const char name[] = "x-mthell-token:";
        int n = lws_hdr_custom_length(wsi, name, int(sizeof name - 1));
        if (n < 0) return refuse("no-token", "no X-Mthell-Token\n");
        given.assign(std::size_t(n) + 1, '\0');
        if (lws_hdr_custom_copy(wsi, given.data(), n + 1, name, int(sizeof name - 1)) < 0)
            return refuse("no-token", "no X-Mthell-Token\n");
        given.resize(std::size_t(n));
    }
    if (!same_token(given, config_.token)) return refuse("wrong-token", "a wrong X-Mthell-Token\n");
    std::string length = header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH);
    if (!length.empty() && (length.size() > 9 || std::stoull(length) > max_key_body))
        return answer(
            wsi, c, {413, "text/plain; charset=utf-8", "a key request is at most 4 KiB\n"}, false);
    c->kind = Kind::key;
    if (length.empty() || std::stoull(length) == 0) return finish_key(wsi, c);
    return 0; // the body comes in LWS_CALLBACK_HTTP_BODY
}

int Server::finish_key(lws *wsi, Connection *c) {
    c->kind = Kind::plain;
    std::vector<std::uint16_t> codes;
    std::string error;
    if (!key_request_codes(c->key_body, codes, error))
        return answer(wsi, c, {400, "text/plain; charset=utf-8", error + "\n"}, false);
    std::size_t taken = 0;
    for (std::uint16_t code : codes) {
        if (!config_.push_key || !config_.push_key(code)) break;
        ++taken;
    }
    host::trace("web-keys", "%s %zu", c->address.c_str(), taken);
    if (taken < codes.size())
        return answer(wsi, c,
                      {503, "text/plain; charset=utf-8",
                       "the keyboard buffer is full: " + std::to_string(taken) + " of " +
                           std::to_string(codes.size()) + " keys taken\n"},
                      false);
    Response none;
    none.status = 204;
    return answer(wsi, c, std::move(none), false);
}

// ---- /screen

// Before the library upgrades: only /screen, only this server's own page (or a client that
// names no origin, a script), within the clients' limit. >0: answered here.
int Server::confirm_upgrade(lws *wsi, Connection *c, const char *protocol) {
    std::string path = header(wsi, WSI_TOKEN_GET_URI);
    auto refuse = [&](int status, const char *text) {
        Response r;
        r.status = status;
        r.body = text;
        if (!write_head(wsi, status, r.type, std::to_string(r.body.size()), nullptr)) return -1;
        c->out.resize(LWS_PRE + r.body.size());
        std::memcpy(c->out.data() + LWS_PRE, r.body.data(), r.body.size());
        lws_write(wsi, c->out.data() + LWS_PRE, r.body.size(), LWS_WRITE_HTTP_FINAL);
        return 1;
    };
    if (!protocol || strcasecmp(protocol, "websocket") != 0 || path != "/screen")
        return refuse(400, "only /screen is a WebSocket\n");
    if (!screen_) return refuse(404, "this station serves no screen\n");
    if (has_header(wsi, WSI_TOKEN_ORIGIN)) {
        std::string origin = header(wsi, WSI_TOKEN_ORIGIN),
                    host_header = header(wsi, WSI_TOKEN_HOST);
        if (host_header.empty() ||
            (origin != "http://" + host_header && origin != "https://" + host_header)) {
            host::trace("web-screen-refused", "%s origin", c->address.c_str());
            return refuse(403, "a page of another origin\n");
        }
    }
    if (!take_slot(c)) return refuse(503, "the station serves no more clients now\n");
    c->kind = Kind::screen;
    return 0;
}

void Server::screen_established(lws *wsi, Connection *c) {
    c->kind = Kind::screen;
    c->stream = screen_->open();
    c->ready = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<Waker> waker = waker_;
    c->tells_ready = c->stream->set_ready([ready = c->ready, waker] {
        ready->store(true);
        if (auto w = waker.lock()) w->wake();
    });
    long_lived_.insert(wsi);
    host::trace("web-screen-came", "%s", c->address.c_str());
    lws_callback_on_writable(wsi);
}

int Server::write_screen(lws *wsi, Connection *c) {
    if (c->gone) return -1;
    // Nothing more while the library still holds part of the last message: it calls again
    // once that has gone.
    if (lws_partial_buffered(wsi)) {
        lws_callback_on_writable(wsi);
        return 0;
    }
    Message message;
    if (!c->stream->next(message, std::chrono::milliseconds(0))) return 0;
    c->out.resize(LWS_PRE + message.bytes.size());
    if (!message.bytes.empty())
        std::memcpy(c->out.data() + LWS_PRE, message.bytes.data(), message.bytes.size());
    if (lws_write(wsi, c->out.data() + LWS_PRE, message.bytes.size(),
                  message.binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT) < 0)
        return -1;
    lws_callback_on_writable(wsi); // it may have more
    return 0;
}

int Server::screen_received(lws *wsi, Connection *c, const void *in, std::size_t len) {
    std::size_t remaining = lws_remaining_packet_payload(wsi);
    if (c->message.size() + len + remaining > max_message) {
        host::trace("web-screen-refused", "%s message over %zu bytes", c->address.c_str(),
                    max_message);
        static const char why[] = "a message is at most 4 KiB";
        lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                         reinterpret_cast<unsigned char *>(const_cast<char *>(why)),
                         sizeof why - 1);
        return -1;
    }
    c->message.append(static_cast<const char *>(in), len);
    if (!lws_is_final_fragment(wsi)) return 0;
    bool keep = c->stream->received(reinterpret_cast<const std::uint8_t *>(c->message.data()),
                                    c->message.size());
    c->message.clear();
    if (!keep) {
        lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
        return -1;
    }
    return 0;
}

// ---- Ends

void Server::gone(lws *wsi, Connection *c) {
    if (c->slot) {
        c->slot = false;
        --clients_;
    }
    long_lived_.erase(wsi);
    if (c->events) {
        config_.feed->unsubscribe(c->events);
        c->events.reset();
        host::trace("web-events-gone", "%s %s", c->address.c_str(), c->gone ? c->gone : "closed");
        {
            std::lock_guard lock(events_mutex_);
            --events_clients_;
        }
        events_ended_.notify_all();
    }
    if (c->stream) {
        c->stream->close();
        c->stream.reset();
        host::trace("web-screen-gone", "%s", c->address.c_str());
    }
}

// A client that stopped reading: its pipe stayed full for the timeout.
void Server::drop_unread(lws *wsi, Connection *c) {
    std::size_t n = ++unread_drops_;
    const char *what = c->kind == Kind::screen ? "screen" : "events";
    if (n == 1)
        std::fprintf(stderr,
                     "mthell: --serve: a %s client at %s took nothing for %lld s and was dropped "
                     "(more are counted in the trace)\n",
                     c->kind == Kind::screen ? "/screen" : "/events", c->address.c_str(),
                     (long long)(config_.request_timeout.count() / 1000));
    host::trace("web-client-dropped", "%s %s not reading %zu", c->address.c_str(), what, n);
    c->gone = "unread";
    lws_set_timeout(wsi, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
}

void Server::tick() {
    auto now = Clock::now();
    std::vector<std::pair<lws *, Connection *>> unread;
    for (lws *wsi : long_lived_) {
        auto *c = static_cast<Connection *>(lws_get_opaque_user_data(wsi));
        if (lws_send_pipe_choked(wsi)) {
            if (!c->choked_since) c->choked_since = now;
            if (now - *c->choked_since > config_.request_timeout && !c->gone)
                unread.emplace_back(wsi, c);
            continue;
        }
        c->choked_since.reset();
        // A stream that does not say when it has something is asked again; an /events client
        // may be due a keep-alive (its events wake the thread themselves).
        bool due =
            c->kind == Kind::screen ? !c->tells_ready : now - c->last_write >= config_.keep_alive;
        if (due) lws_callback_on_writable(wsi);
    }
    for (auto [wsi, c] : unread)
        drop_unread(wsi, c);
    lws_sul_schedule(
        context_, 0, &tick_.sul,
        [](lws_sorted_usec_list_t *sul) { reinterpret_cast<Tick *>(sul)->server->tick(); },
        tick_us);
}

// ---- Start and stop

bool Server::start(std::string &error) {
    where_ = address_text(config_.address, config_.port);
    std::string why;
    listen_fd_ = listen_on(config_.address, config_.port, why);
    if (listen_fd_ < 0) {
        error = "cannot listen on " + where_ + ": " + why;
        return false;
    }
    // The library's own complaints go to the trace, never to the operator's terminal.
    lws_set_log_level(LLL_ERR | LLL_WARN, emit_log);
    unsigned timeout_s =
        unsigned(std::max<long long>(1, (config_.request_timeout.count() + 999) / 1000));
    lws_context_creation_info info{};
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    info.user = this;
    info.gid = -1;
    info.uid = -1;
    info.max_http_header_data = 16384;
    info.max_http_header_pool = (unsigned short)(config_.max_clients + spare_connections);
    info.timeout_secs = timeout_s;
    info.timeout_secs_ah_idle = timeout_s;
    info.keepalive_timeout = int(timeout_s);
    context_ = lws_create_context(&info);
    if (!context_) {
        close(listen_fd_);
        error = "cannot listen on " + where_ + ": the WebSocket library failed to start";
        return false;
    }
    info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    info.protocols = protocols;
    info.vhost_name = "mthell";
    vhost_ = lws_create_vhost(context_, &info);
    lws_sock_file_fd_type fd;
    fd.filefd = listen_fd_;
    // Adopted, the listening socket is the library's to close (as it does when it cannot).
    if (!vhost_) close(listen_fd_);
    if (!vhost_ || !lws_adopt_descriptor_vhost(vhost_, LWS_ADOPT_RAW_FILE_DESC, fd, "mthell-listen",
                                               nullptr)) {
        lws_context_destroy(context_);
        context_ = nullptr;
        error = "cannot listen on " + where_ + ": the WebSocket library failed to start";
        return false;
    }
    {
        std::lock_guard lock(waker_->mutex);
        waker_->context = context_;
    }
    if (config_.feed) {
        std::weak_ptr<Waker> waker = waker_;
        auto *due = &events_due_;
        config_.feed->set_wake([waker, due] {
            due->store(true);
            if (auto w = waker.lock()) w->wake();
        });
    }
    tick();
    host::trace("web-listen", "%s", where_.c_str());
    thread_ = std::thread([this] { run(); });
    return true;
}

void Server::run() {
    pthread_setname_np(pthread_self(), "web");
    while (!quit_)
        lws_service(context_, 0);
    {
        std::lock_guard lock(waker_->mutex);
        waker_->context = nullptr;
    }
    lws_sul_cancel(&tick_.sul);
    lws_context_destroy(context_); // closes every client
    context_ = nullptr;
}

void Server::stop() {
    std::call_once(stopped_, [this] {
        if (!thread_.joinable()) return;
        finishing_ = true;
        // The /events clients are sent what was queued for them (the stop) first, for as
        // long as a write may take.
        if (config_.feed) {
            config_.feed->finish();
            std::unique_lock lock(events_mutex_);
            events_ended_.wait_for(lock, config_.request_timeout,
                                   [this] { return events_clients_ == 0; });
        }
        quit_ = true;
        waker_->wake();
        thread_.join();
        if (config_.feed) config_.feed->set_wake(nullptr);
        listen_fd_ = -1; // the library closed it with its context
    });
}

} // namespace

std::unique_ptr<WebServer> start_web_server(const WebConfig &config, StreamSource *screen,
                                            std::string &error) {
    auto server = std::make_unique<Server>(config, screen);
    if (!server->start(error)) return nullptr;
    return server;
}

} // namespace host::web
