// The server on the HTTP library: one handler sees every request first (begin_request) and
// answers it, but for the WebSocket upgrade on /screen, which the library's WebSocket
// handlers take. The library serves no file by itself (it has no document root); each of
// its worker threads holds one connection, so it has as many as the long-lived clients
// allowed and a few more for plain requests.
#include "platform/host/web/web_server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/host/run/trace.h"
#include "platform/host/web/key_access.h"
#include "platform/host/web/page_assets.h"
#include "platform/host/web/picture_files.h"

namespace host::web {

namespace {

constexpr std::size_t max_key_body = 4096;
constexpr std::size_t max_screen_frame = 4096;
constexpr std::size_t request_threads = 8; // beyond the long-lived clients
constexpr auto sender_wait = std::chrono::milliseconds(500);

const char *const text_plain = "text/plain; charset=utf-8";

std::string client_address(const mg_request_info *ri) {
    return std::string(ri->remote_addr) + ":" + std::to_string(ri->remote_port);
}

// %XX decoded once; false for a bad escape.
bool decode_once(const std::string &in, std::string &out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        if (i + 2 >= in.size()) return false;
        int high = hex(in[i + 1]), low = hex(in[i + 2]);
        if (high < 0 || low < 0) return false;
        out += char(high * 16 + low);
        i += 2;
    }
    return true;
}

class Server;

// One /screen client: its stream, and the thread that sends what the stream gives.
struct ScreenClient {
    Server *server = nullptr;
    mg_connection *conn = nullptr;
    std::string address;
    std::unique_ptr<Stream> stream;
    std::thread sender;
    std::atomic<bool> closing{false};
};

class Server : public WebServer {
  public:
    Server(const WebConfig &config, StreamSource *screen) : config_(config), screen_(screen) {}
    ~Server() override { stop(); }

    bool start(std::string &error);
    void stop() override;

    // The library's callbacks.
    int request(mg_connection *c);
    int screen_connect(const mg_connection *c);
    void screen_ready(mg_connection *c);
    int screen_data(mg_connection *c, int bits, char *data, std::size_t size);
    void screen_closed(const mg_connection *c);

  private:
    int respond(mg_connection *c, int status, const char *type, const void *body, std::size_t size,
                bool head, const char *allow = nullptr);
    int respond(mg_connection *c, int status, const std::string &text, bool head,
                const char *allow = nullptr) {
        return respond(c, status, text_plain, text.data(), text.size(), head, allow);
    }
    int send_file(mg_connection *c, int fd, bool head);
    int events(mg_connection *c, bool head);
    int key(mg_connection *c, const mg_request_info *ri);
    int state(mg_connection *c, bool head);
    bool take_slot();
    void give_slot();
    void send_screen(ScreenClient *client);

    WebConfig config_;
    StreamSource *screen_;
    mg_context *context_ = nullptr;
    std::atomic<std::size_t> clients_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> key_refusals_{0};
    std::mutex events_mutex_;
    std::condition_variable events_ended_;
    std::size_t events_clients_ = 0; // /events clients still sending
    std::atomic<std::size_t> screen_drops_{0};
    std::mutex screens_mutex_;
    std::set<ScreenClient *> screens_;
    std::once_flag stopped_;
};

Server *server_of(const mg_connection *c) {
    return static_cast<Server *>(mg_get_user_data(mg_get_context(c)));
}

bool Server::take_slot() {
    std::size_t n = clients_.load();
    do {
        if (n >= config_.max_clients) return false;
    } while (!clients_.compare_exchange_weak(n, n + 1));
    return true;
}

void Server::give_slot() {
    clients_.fetch_sub(1);
}

int Server::respond(mg_connection *c, int status, const char *type, const void *body,
                    std::size_t size, bool head, const char *allow) {
    if (mg_response_header_start(c, status) != 0) {
        // A WebSocket upgrade refused: the library's response API does not take it.
        mg_printf(c,
                  "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
                  "Cache-Control: no-cache\r\nConnection: close\r\n\r\n",
                  status, mg_get_response_code_text(c, status), type, size);
        if (!head && size) mg_write(c, body, size);
        return status;
    }
    mg_response_header_add(c, "Content-Type", type, -1);
    mg_response_header_add(c, "Content-Length", std::to_string(size).c_str(), -1);
    mg_response_header_add(c, "Cache-Control", "no-cache", -1);
    mg_response_header_add(c, "X-Content-Type-Options", "nosniff", -1);
    if (allow) mg_response_header_add(c, "Allow", allow, -1);
    mg_response_header_send(c);
    if (!head && size) mg_write(c, body, size);
    return status;
}

int Server::send_file(mg_connection *c, int fd, bool head) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return respond(c, 404, "no such picture\n", head);
    }
    std::string bytes;
    bytes.resize(std::size_t(st.st_size));
    std::size_t at = 0;
    while (!head && at < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += std::size_t(n);
    }
    close(fd);
    if (!head) bytes.resize(at); // a file cut short while it was read is sent as it was
    return respond(c, 200, "image/png", bytes.data(), bytes.size(), head);
}

int Server::state(mg_connection *c, bool head) {
    nlohmann::json s = {{"version", MTHELL_VERSION},
                        {"source", config_.source},
                        {"keys", config_.keys},
                        {"screen", screen_ != nullptr}};
    std::string text = s.dump();
    return respond(c, 200, "application/json", text.data(), text.size(), head);
}

int Server::events(mg_connection *c, bool head) {
    const mg_request_info *ri = mg_get_request_info(c);
    if (!config_.feed) return respond(c, 404, "no events\n", head);
    if (!take_slot()) {
        host::trace("web-full", "%s", client_address(ri).c_str());
        return respond(c, 503, "the station serves no more clients now\n", head);
    }
    mg_response_header_start(c, 200);
    mg_response_header_add(c, "Content-Type", "text/event-stream", -1);
    mg_response_header_add(c, "Cache-Control", "no-cache", -1);
    mg_response_header_add(c, "X-Content-Type-Options", "nosniff", -1);
    mg_response_header_send(c);
    if (head) {
        give_slot();
        return 200;
    }
    std::string address = client_address(ri);
    host::trace("web-events-came", "%s", address.c_str());
    {
        std::lock_guard lock(events_mutex_);
        ++events_clients_;
    }
    auto client = config_.feed->subscribe();
    const char *why = "end";
    auto last_write = std::chrono::steady_clock::now();
    if (mg_write(c, ": mthell\n\n", 10) <= 0) why = "error";
    for (std::string record; std::strcmp(why, "end") == 0;) {
        if (!client->next(record, std::chrono::milliseconds(1000))) {
            why = client->dropped() ? "dropped" : "end";
            break;
        }
        auto now = std::chrono::steady_clock::now();
        if (record.empty() && now - last_write >= config_.keep_alive) record = ": keep-alive\n\n";
        if (record.empty()) continue;
        if (mg_write(c, record.data(), record.size()) <= 0) why = "error";
        last_write = now;
    }
    config_.feed->unsubscribe(client);
    {
        std::lock_guard lock(events_mutex_);
        --events_clients_;
    }
    events_ended_.notify_all();
    give_slot();
    host::trace("web-events-gone", "%s %s", address.c_str(), why);
    return 200;
}

int Server::key(mg_connection *c, const mg_request_info *ri) {
    std::string address = client_address(ri);
    auto refuse = [&](const char *why, const char *text) {
        std::size_t n = ++key_refusals_;
        host::trace("web-key-refused", "%s %s %zu", address.c_str(), why, n);
        return respond(c, 403, text, false);
    };
    if (!config_.keys) return refuse("off", "this station's page is read-only (no --serve-keys)\n");
    const char *given = mg_get_header(c, "X-Mthell-Token");
    if (!given) return refuse("no-token", "no X-Mthell-Token\n");
    if (!same_token(given, config_.token)) return refuse("wrong-token", "a wrong X-Mthell-Token\n");
    if (ri->content_length > (long long)max_key_body)
        return respond(c, 413, "a key request is at most 4 KiB\n", false);
    std::string body;
    char buffer[1024];
    for (int n; (n = mg_read(c, buffer, sizeof buffer)) > 0;) {
        body.append(buffer, std::size_t(n));
        if (body.size() > max_key_body)
            return respond(c, 413, "a key request is at most 4 KiB\n", false);
    }
    std::vector<std::uint16_t> codes;
    std::string error;
    if (!key_request_codes(body, codes, error)) return respond(c, 400, error + "\n", false);
    std::size_t taken = 0;
    for (std::uint16_t code : codes) {
        if (!config_.push_key || !config_.push_key(code)) break;
        ++taken;
    }
    host::trace("web-keys", "%s %zu", address.c_str(), taken);
    if (taken < codes.size())
        return respond(c, 503,
                       "the keyboard buffer is full: " + std::to_string(taken) + " of " +
                           std::to_string(codes.size()) + " keys taken\n",
                       false);
    return respond(c, 204, text_plain, "", 0, false);
}

int Server::request(mg_connection *c) {
    const mg_request_info *ri = mg_get_request_info(c);
    std::string method = ri->request_method ? ri->request_method : "";
    std::string raw = ri->local_uri_raw ? ri->local_uri_raw : "";
    bool head = method == "HEAD";
    std::string path;
    if (!decode_once(raw, path) || path.find('\0') != std::string::npos)
        return respond(c, 400, "a bad path\n", head);
    if (path == "/screen") {
        const char *upgrade = mg_get_header(c, "Upgrade");
        if (method != "GET" || !upgrade || strcasecmp(upgrade, "websocket") != 0)
            return respond(c, 400, "/screen is a WebSocket\n", head);
        if (!screen_) return respond(c, 404, "this station serves no screen\n", false);
        // A page of another site may open a WebSocket here too: only this server's own page
        // (or a client that names no origin, a script) gets the screen.
        const char *origin = mg_get_header(c, "Origin");
        const char *host_header = mg_get_header(c, "Host");
        if (origin &&
            (!host_header || (std::string(origin) != std::string("http://") + host_header &&
                              std::string(origin) != std::string("https://") + host_header))) {
            host::trace("web-screen-refused", "%s origin", client_address(ri).c_str());
            return respond(c, 403, "a page of another origin\n", false);
        }
        if (clients_.load() >= config_.max_clients) {
            host::trace("web-full", "%s", client_address(ri).c_str());
            return respond(c, 503, "the station serves no more clients now\n", false);
        }
        return 0; // the library's WebSocket handlers take it
    }
    if (method == "POST") {
        if (path == "/key") return key(c, ri);
        return respond(c, 405, "only GET and HEAD here\n", false, "GET, HEAD");
    }
    if (method != "GET" && !head) {
        const char *allow = path == "/key" ? "POST" : "GET, HEAD";
        return respond(c, 405, "method not allowed\n", head, allow);
    }
    if (path == "/key") return respond(c, 405, "keys are POSTed\n", head, "POST");
    if (path == "/" || (path.size() > 1 && path.find('/', 1) == std::string::npos)) {
        std::string name = path == "/" ? "index.html" : path.substr(1);
        if (const PageAsset *asset = page_asset(name))
            return respond(c, 200, asset->content_type, asset->bytes, asset->size, head);
    }
    if (path == "/state") return state(c, head);
    if (path == "/transcript") {
        std::string text = config_.feed ? config_.feed->transcript() : "";
        return respond(c, 200, text_plain, text.data(), text.size(), head);
    }
    if (path == "/events") return events(c, head);
    if (path == "/latest.png") {
        int fd = config_.feed ? open_written_png(config_.feed->latest_png()) : -1;
        if (fd < 0) return respond(c, 404, "no picture yet\n", head);
        return send_file(c, fd, head);
    }
    if (path == "/pictures/" || path == "/pictures") {
        std::string list = picture_list_json(config_.png_dir);
        return respond(c, 200, "application/json", list.data(), list.size(), head);
    }
    if (path.rfind("/pictures/", 0) == 0) {
        int fd = open_picture(config_.png_dir, path.substr(10));
        if (fd < 0) return respond(c, 404, "no such picture\n", head);
        return send_file(c, fd, head);
    }
    return respond(c, 404, "no such page\n", head);
}

int Server::screen_connect(const mg_connection *c) {
    if (stopping_ || !screen_ || !take_slot()) return 1;
    auto *client = new ScreenClient;
    client->server = this;
    client->address = client_address(mg_get_request_info(c));
    client->stream = screen_->open();
    mg_set_user_connection_data(c, client);
    std::lock_guard lock(screens_mutex_);
    screens_.insert(client);
    return 0;
}

void Server::screen_ready(mg_connection *c) {
    auto *client = static_cast<ScreenClient *>(mg_get_user_connection_data(c));
    if (!client) return;
    client->conn = c;
    host::trace("web-screen-came", "%s", client->address.c_str());
    client->sender = std::thread([this, client] { send_screen(client); });
}

void Server::send_screen(ScreenClient *client) {
    while (!client->closing) {
        Message message;
        if (!client->stream->next(message, sender_wait)) continue;
        if (client->closing) break;
        int opcode = message.binary ? MG_WEBSOCKET_OPCODE_BINARY : MG_WEBSOCKET_OPCODE_TEXT;
        int sent = mg_websocket_write(client->conn, opcode,
                                      reinterpret_cast<const char *>(message.bytes.data()),
                                      message.bytes.size());
        if (sent <= 0) {
            std::size_t n = ++screen_drops_;
            host::trace("web-screen-dropped", "%s %zu", client->address.c_str(), n);
            client->closing = true;
            break;
        }
    }
}

int Server::screen_data(mg_connection *c, int bits, char *data, std::size_t size) {
    auto *client = static_cast<ScreenClient *>(mg_get_user_connection_data(c));
    if (!client || client->closing) return 0;
    int opcode = bits & 0xf;
    switch (opcode) {
    case MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE:
        return 0;
    case MG_WEBSOCKET_OPCODE_PING:
    case MG_WEBSOCKET_OPCODE_PONG:
        return 1;
    case MG_WEBSOCKET_OPCODE_CONTINUATION:
    case MG_WEBSOCKET_OPCODE_TEXT:
    case MG_WEBSOCKET_OPCODE_BINARY:
        if (size > max_screen_frame) {
            host::trace("web-screen-refused", "%s frame %zu", client->address.c_str(), size);
            return 0;
        }
        return client->stream->received(reinterpret_cast<const std::uint8_t *>(data), size) ? 1 : 0;
    default:
        host::trace("web-screen-refused", "%s opcode %d", client->address.c_str(), opcode);
        return 0;
    }
}

void Server::screen_closed(const mg_connection *c) {
    auto *client = static_cast<ScreenClient *>(mg_get_user_connection_data(c));
    if (!client) return;
    mg_set_user_connection_data(c, nullptr);
    client->closing = true;
    client->stream->close();
    if (client->sender.joinable()) client->sender.join();
    {
        std::lock_guard lock(screens_mutex_);
        screens_.erase(client);
    }
    host::trace("web-screen-gone", "%s", client->address.c_str());
    delete client;
    give_slot();
}

// Whether the port can be had, for a reason in the words the program uses; the library's
// own is looked at only when this passed and it still failed.
bool can_listen(const std::string &address, int port, std::string &error) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::strerror(errno);
        return false;
    }
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (!ok) error = std::strerror(errno);
    close(s);
    return ok;
}

bool Server::start(std::string &error) {
    std::string where = config_.address + ":" + std::to_string(config_.port);
    if (std::string why; !can_listen(config_.address, config_.port, why)) {
        error = "cannot listen on " + where + ": " + why;
        return false;
    }
    std::string threads = std::to_string(config_.max_clients + request_threads);
    std::string timeout = std::to_string(config_.request_timeout.count());
    const char *options[] = {"listening_ports",
                             where.c_str(),
                             "num_threads",
                             threads.c_str(),
                             "request_timeout_ms",
                             timeout.c_str(),
                             "websocket_timeout_ms",
                             timeout.c_str(),
                             "enable_websocket_ping_pong",
                             "yes",
                             "max_request_size",
                             "16384",
                             "enable_keep_alive",
                             "no",
                             "decode_url",
                             "no",
                             "enable_directory_listing",
                             "no",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.begin_request = [](mg_connection *c) { return server_of(c)->request(c); };
    // The library's own complaints go to the trace, never to the operator's terminal.
    callbacks.log_message = [](const mg_connection *, const char *message) {
        host::trace("web-library", "%s", message);
        return 1;
    };
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = options;
    char text[256] = "";
    unsigned code = 0;
    mg_error_data failure{&code, text, sizeof text};
    context_ = mg_start2(&init, &failure);
    if (!context_) {
        std::string why = text;
        for (char &ch : why)
            if (ch == '\n' || ch == '\r') ch = ' ';
        error =
            "cannot listen on " + where + ": " + (why.empty() ? "the HTTP library failed" : why);
        return false;
    }
    mg_set_websocket_handler(
        context_, "/screen",
        [](const mg_connection *c, void *) { return server_of(c)->screen_connect(c); },
        [](mg_connection *c, void *) { server_of(c)->screen_ready(c); },
        [](mg_connection *c, int bits, char *data, std::size_t size, void *) {
            return server_of(c)->screen_data(c, bits, data, size);
        },
        [](const mg_connection *c, void *) { server_of(c)->screen_closed(c); }, nullptr);
    host::trace("web-listen", "%s", where.c_str());
    return true;
}

void Server::stop() {
    std::call_once(stopped_, [this] {
        stopping_ = true;
        if (config_.feed) config_.feed->finish();
        // The library's writes fail once it is stopping: the /events clients send what was
        // queued for them (the stop) first, for as long as a write may take.
        {
            std::unique_lock lock(events_mutex_);
            events_ended_.wait_for(lock, config_.request_timeout,
                                   [this] { return events_clients_ == 0; });
        }
        {
            std::lock_guard lock(screens_mutex_);
            for (ScreenClient *client : screens_) {
                client->closing = true;
                client->stream->close();
            }
        }
        if (context_) mg_stop(context_);
        context_ = nullptr;
    });
}

} // namespace

std::unique_ptr<WebServer> start_web_server(const WebConfig &config, StreamSource *screen,
                                            std::string &error) {
    mg_init_library(0);
    auto server = std::make_unique<Server>(config, screen);
    if (!server->start(error)) return nullptr;
    return server;
}

} // namespace host::web
