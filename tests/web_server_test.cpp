// --serve through the real binary: the page's files, the endpoints for scripts, keys with
// the token, bad requests of every kind refused while the station runs on, the clients'
// limit, refusals at start; and the /screen WebSocket's plumbing with a small stream source
// of the test's own. The test is its own HTTP and WebSocket client over plain sockets, so
// that it can send what no browser would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "free_port.h"
#include "platform/host/run/demo_station.h"
#include "platform/host/base/trace.h"
#include "platform/host/web/web_server.h"
#include "receive_support.h"
#include "served_station.h"
#include "support.h"
#include "support/web_client.h"

using namespace testing_support;
using namespace std::string_literals;

namespace {

// ---- A plain client

int connect_to(int port) {
    return connect_loopback(port);
}

void send_all(int s, const std::string &bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = send(s, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return; // the server may close on a request it refuses
        at += std::size_t(n);
    }
}

// What comes until the server closes, or `until` is seen, or seconds pass.
std::string read_some(int s, double seconds, const std::string &until = "") {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!until.empty() && got.find(until) != std::string::npos) break;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[65536];
        ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, std::size_t(n));
    }
    return got;
}

// One request, its whole answer.
std::string http_exchange(int port, const std::string &request) {
    int s = connect_to(port);
    if (s < 0) return "";
    send_all(s, request);
    std::string got = read_some(s, 15);
    close(s);
    return got;
}

std::string get(int port, const std::string &path, const std::string &method = "GET") {
    return http_exchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

std::string post_key(int port, const std::string &body, const std::string &token_line) {
    return http_exchange(port, "POST /key HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token_line +
                                   "Content-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
}

int status_of(const std::string &response) {
    if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12) return 0;
    return std::atoi(response.c_str() + 9);
}

std::string body_of(const std::string &response) {
    std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

// ---- A WebSocket client: the handshake, and frames masked as a client must.

int open_screen(int port, std::string &answer) {
    int s = connect_to(port);
    if (s < 0) return -1;
    send_all(
        s, "GET /screen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    answer = read_some(s, 5, "\r\n\r\n");
    return s;
}

std::string client_frame(int opcode, const std::string &payload, std::uint64_t claimed = ~0ull,
                         bool fin = true) {
    std::uint64_t length = claimed == ~0ull ? payload.size() : claimed;
    std::string f(1, char((fin ? 0x80 : 0) | opcode));
    if (length < 126) {
        f += char(0x80 | length);
    } else if (length < 65536) {
        f += char(0x80 | 126);
        f += char(length >> 8);
        f += char(length & 0xff);
    } else {
        f += char(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            f += char(length >> (8 * i));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        f += char(payload[i] ^ mask[i % 4]);
    return f;
}

// The frames the server sent after its handshake (whole ones).
std::vector<WebFrame> frames_of(const std::string &bytes) {
    std::size_t at = bytes.find("\r\n\r\n");
    std::string after = bytes.substr(at == std::string::npos ? 0 : at + 4);
    return take_frames(after);
}

std::vector<std::string> text_frames(const std::string &bytes) {
    std::vector<std::string> texts;
    for (const WebFrame &f : frames_of(bytes))
        if (f.opcode == 1) texts.push_back(f.payload);
    return texts;
}

// The status of the server's close frame, 0 when it sent none.
int close_code(const std::string &bytes) {
    for (const WebFrame &f : frames_of(bytes))
        if (f.opcode == 8 && f.payload.size() >= 2)
            return std::uint8_t(f.payload[0]) << 8 | std::uint8_t(f.payload[1]);
    return 0;
}

// How much the process may grow while a client sends what it should not. Under
// AddressSanitizer what is freed is held back for a while, and the process grows with every
// message the server makes; a frame's claimed gigabyte would still show.
#if defined(__SANITIZE_ADDRESS__)
constexpr long rss_margin_kib = 256 * 1024;
#else
constexpr long rss_margin_kib = 16 * 1024;
#endif

long rss_kib() {
    std::string status = read_file("/proc/self/status");
    std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// The server's threads in this process (by their names: "web", "web-screen"); a
// sanitizer's own threads are not counted.
int thread_count() {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name = read_file(e.path().string() + "/comm");
        if (name.rfind("web", 0) == 0) ++n;
    }
    return n;
}

// The page, the transcript, the pictures and a key: a station that receives the demo's ten
// minutes serves each as the files it wrote have them; /events gives the run's start, its
// lines and its stop; F10 from the page saves a picture.
TEST(WebServer, TheEndpointsOfAStationThatReceives) {
    const std::vector<std::int16_t> &signal = demo_signal();
    ServedSetup setup;
    setup.extra = {"--serve-keys"};
    ServedStation station(setup);
    std::string token = station.token();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_NE(station.err().find("mthell: the station's page: http://127.0.0.1:" +
                                 std::to_string(station.port) + "/#key=" + token + "\n"),
              std::string::npos)
        << station.err();
    struct stat st;
    ASSERT_EQ(stat((station.dir + "/serve-token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    int events = connect_to(station.port);
    send_all(events, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(read_some(events, 5, "event: start\n").find("event: start\ndata: {"),
              std::string::npos);

    std::string page = get(station.port, "/");
    EXPECT_EQ(status_of(page), 200) << page;
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(page.find("Cache-Control: no-cache\r\n"), std::string::npos);
    EXPECT_EQ(body_of(page), read_file(MTHELL_SOURCE_DIR "/src/platform/host/web/page/index.html"));
    std::string js = get(station.port, "/page.js");
    EXPECT_EQ(body_of(js), read_file(MTHELL_SOURCE_DIR "/src/platform/host/web/page/page.js"));
    std::string head = get(station.port, "/page.js", "HEAD");
    EXPECT_EQ(status_of(head), 200);
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body_of(js).size()) + "\r\n"),
              std::string::npos)
        << head;
    EXPECT_EQ(body_of(head), "");
    nlohmann::json state = nlohmann::json::parse(body_of(get(station.port, "/state")));
    EXPECT_EQ(state["keys"], true);
    EXPECT_EQ(status_of(get(station.port, "/latest.png")), 404);
    EXPECT_EQ(body_of(get(station.port, "/pictures/")), "[]");

    station.feed(signal);
    // A key from the page: F10 saves the waterfall, which the next samples let it do.
    std::string key =
        post_key(station.port, R"({"keys":["F10"]})", "X-Mthell-Token: " + token + "\r\n");
    EXPECT_EQ(status_of(key), 204) << key;
    station.silence(5);
    for (int i = 0; i < 100 && !file_exists(station.dir + "/FS0.PIX"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(file_exists(station.dir + "/FS0.PIX"));
    // The file as it was when the page was asked, or with lines written since.
    std::string served = get(station.port, "/transcript");
    std::string transcript = read_file(station.dir + "/transcript.txt");
    EXPECT_NE(served.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(body_of(served).find("fast 9"), std::string::npos) << served;
    EXPECT_NE(body_of(served).find(" cw 8"), std::string::npos) << served;
    EXPECT_EQ(transcript.rfind(body_of(served), 0), 0u) << served;

    std::string png;
    for (int i = 0; i < 100; ++i) {
        nlohmann::json list = nlohmann::json::parse(body_of(get(station.port, "/pictures/")));
        if (list.size() == 1) {
            png = list[0]["name"];
            EXPECT_EQ(list[0]["bytes"], std::filesystem::file_size(station.dir + "/png/" + png));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(png.empty());
    std::string file = read_file(station.dir + "/png/" + png);
    std::string picture = get(station.port, "/pictures/" + png);
    EXPECT_NE(picture.find("Content-Type: image/png\r\n"), std::string::npos);
    EXPECT_TRUE(body_of(picture) == file) << "the PNG as served differs from its file";
    EXPECT_TRUE(body_of(get(station.port, "/latest.png")) == file);

    ASSERT_EQ(station.end(), 0) << station.err();
    std::string got = read_some(events, 10);
    close(events);
    EXPECT_NE(got.find("event: line\ndata: {"), std::string::npos) << got;
    EXPECT_NE(got.find("event: picture\ndata: {"), std::string::npos);
    EXPECT_NE(got.find("event: stop\ndata: {"), std::string::npos)
        << got.substr(got.size() > 600 ? got.size() - 600 : 0) << station.trace().substr(0, 3000);
    std::string trace = station.trace();
    EXPECT_NE(trace.find("web-listen 127.0.0.1:" + std::to_string(station.port)),
              std::string::npos);
    EXPECT_NE(trace.find("web-keys 127.0.0.1:"), std::string::npos) << trace;
}

// Bad requests, each refused with its status while the station runs on; a good request after
// them is answered, and the run ends as it should.
TEST(WebServer, BadRequestsAreRefusedAndTheStationRunsOn) {
    ServedSetup setup;
    setup.extra = {"--serve-keys"};
    ServedStation station(setup);
    std::string token = station.token();
    // A picture to reach for, and files beside and outside --png-dir to reach through it.
    write_file(station.dir + "/png/FS0-1.png", "\x89PNG");
    write_file(station.dir + "/outside.png", "secret");
    std::filesystem::create_symlink(station.dir + "/outside.png", station.dir + "/png/link.png");
    std::string many_headers;
    for (int i = 0; i < 300; ++i)
        many_headers += "X-H" + std::to_string(i) + ": " + std::string(60, 'v') + "\r\n";
    auto request = [](const std::string &line, const std::string &headers = "") {
        return line + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    };
    auto key = [](const std::string &token_line, const std::string &body) {
        return "POST /key HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token_line +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct Case {
        const char *name;
        std::string request;
        std::vector<int> statuses; // any of these
    } cases[] = {
        {"dot dot", request("GET /pictures/../DEFAULT.TXT"), {400, 404}},
        {"encoded dots", request("GET /pictures/%2e%2e/x"), {400, 404}},
        {"encoded dots and slash", request("GET /pictures/%2E%2E%2Fsettings"), {400, 404}},
        {"encoded slash", request("GET /pictures/..%2fx.png"), {400, 404}},
        {"encoded twice", request("GET /pictures/%252e%252e%252fDEFAULT.TXT"), {400, 404}},
        // The library refuses what it cannot decode itself (403) or closes the connection.
        {"a NUL", request("GET /pictures/FS0-1.png%00.png"), {0, 400, 403, 404}},
        {"a bad escape", request("GET /pictures/%zz.png"), {0, 400, 403, 404}},
        {"a link out of the directory", request("GET /pictures/link.png"), {404}},
        {"not a PNG", request("GET /pictures/DEFAULT.TXT"), {404}},
        {"an unknown path", request("GET /etc/passwd"), {404}},
        {"PUT", request("PUT /pictures/FS0-1.png", "Content-Length: 0\r\n"), {405}},
        {"DELETE", request("DELETE /pictures/FS0-1.png"), {405}},
        {"TRACE", request("TRACE /"), {403, 405}},
        {"OPTIONS", request("OPTIONS /"), {405}},
        {"POST elsewhere", request("POST /transcript", "Content-Length: 0\r\n"), {405}},
        {"GET /key", request("GET /key"), {405}},
        {"a junk method", request("FROB /"), {403, 405}},
        {"a junk line", "\x01\x02 junk\r\n\r\n"s, {0, 400, 403}},
        // Past 16 KiB of headers: refused, or the connection closed.
        {"a huge header line",
         request("GET /", "X-Big: " + std::string(40000, 'x') + "\r\n"),
         {0, 413, 431, 400}},
        {"too many headers", request("GET /", many_headers), {0, 413, 431, 400}},
        {"a key without a token", key("", R"({"keys":["F10"]})"), {403}},
        {"a key with a wrong token",
         key("X-Mthell-Token: " + std::string(32, '0') + "\r\n", R"({"keys":["F10"]})"),
         {403}},
        {"a token one digit short",
         key("X-Mthell-Token: " + token.substr(1) + "\r\n", R"({"keys":["F10"]})"),
         {403}},
        {"a huge body",
         key("X-Mthell-Token: " + token + "\r\n", R"({"text":")" + std::string(10000, 'A') + "\"}"),
         {413}},
        {"a body of junk", key("X-Mthell-Token: " + token + "\r\n", "{\"keys\":"), {400}},
        {"a key of no name",
         key("X-Mthell-Token: " + token + "\r\n", R"({"keys":["F99"]})"),
         {400}},
        {"a text no key types",
         key("X-Mthell-Token: " + token + "\r\n", "{\"text\":\"\\u0001\"}"),
         {400}},
        {"/screen without the upgrade", request("GET /screen"), {400}},
    };
    for (const Case &c : cases) {
        std::string answer = http_exchange(station.port, c.request);
        int status = status_of(answer);
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end())
            << c.name << ": " << answer.substr(0, 200);
        EXPECT_EQ(answer.find("secret"), std::string::npos) << c.name;
        EXPECT_EQ(answer.find("MTHELL\n"), std::string::npos) << c.name;
    }
    EXPECT_EQ(status_of(get(station.port, "/pictures/FS0-1.png")), 200);
    std::string list = body_of(get(station.port, "/pictures/"));
    EXPECT_EQ(list.find("link.png"), std::string::npos) << list;
    std::string trace = station.trace();
    EXPECT_NE(trace.find("web-key-refused 127.0.0.1:"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" no-token 1\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" wrong-token 2\n"), std::string::npos) << trace;
    EXPECT_EQ(station.end(), 0) << station.err();
}

// 64 clients on /events at once: the 65th, on /events or /screen, is told the station
// serves no more; a page
// without --serve-keys is read-only.
TEST(WebServer, SixtyFiveClientsAndAReadOnlyPage) {
    ServedStation station;
    std::vector<int> clients;
    for (int i = 0; i < 64; ++i) {
        int s = connect_to(station.port);
        send_all(s, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_NE(read_some(s, 10, "event: start").find("200 OK"), std::string::npos) << i;
        clients.push_back(s);
    }
    std::string one_more = get(station.port, "/events");
    EXPECT_EQ(status_of(one_more), 503) << one_more;
    std::string screen;
    int s = open_screen(station.port, screen);
    EXPECT_EQ(status_of(screen), 503) << screen; // the screen's clients count with the events'
    close(s);
    // Plain requests are still answered.
    EXPECT_EQ(status_of(get(station.port, "/state")), 200);
    EXPECT_EQ(nlohmann::json::parse(body_of(get(station.port, "/state")))["keys"], false);
    std::string key = post_key(station.port, R"({"keys":["F10"]})", "X-Mthell-Token: x\r\n");
    EXPECT_EQ(status_of(key), 403) << key;
    EXPECT_FALSE(file_exists(station.dir + "/serve-token"));
    EXPECT_EQ(station.end(), 0) << station.err();
    for (int c : clients) {
        EXPECT_NE(read_some(c, 10).find("event: stop"), std::string::npos);
        close(c);
    }
    std::string trace = station.trace();
    EXPECT_NE(trace.find("web-full 127.0.0.1:"), std::string::npos);
    EXPECT_NE(trace.find("web-key-refused 127.0.0.1:"), std::string::npos);
}

// At start: a port in use (IPv4 and IPv6), texts that are no address, --serve-keys alone.
TEST(WebServer, RefusalsAtStart) {
    int port = free_tcp_port();
    int taken = hold_tcp_port(port);
    ASSERT_GE(taken, 0);
    int taken6 = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(std::uint16_t(port));
    a6.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(taken6, reinterpret_cast<sockaddr *>(&a6), sizeof a6), 0);
    ASSERT_EQ(listen(taken6, 1), 0);
    std::string p = std::to_string(port);
    const std::string forms =
        ": give PORT or ADDRESS:PORT (a numeric IPv4 address or an IPv6 address in brackets, "
        "[::1]:8073; a port from 1 to 65535) (see mthell --help)\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--serve", p}, "mthell: cannot listen on 127.0.0.1:" + p + ": Address already in use\n"},
        {{"--serve", "localhost:" + p},
         "mthell: cannot listen on 127.0.0.1:" + p + ": Address already in use\n"},
        {{"--serve", "[::1]:" + p},
         "mthell: cannot listen on [::1]:" + p + ": Address already in use\n"},
        {{"--serve", "1.2.3:8073"}, "mthell: --serve 1.2.3:8073" + forms},
        {{"--serve", "radio.example:8073"}, "mthell: --serve radio.example:8073" + forms},
        {{"--serve", "0"},
         "mthell: --serve 0: the port must be a number from 1 to 65535 (see mthell --help)\n"},
        {{"--serve", "127.0.0.1:"}, "mthell: --serve 127.0.0.1:" + forms},
        {{"--serve", "::1:8073"}, "mthell: --serve ::1:8073" + forms},
        {{"--serve", "[radio]:8073"}, "mthell: --serve [radio]:8073" + forms},
        {{"--serve", "[::1]:0"},
         "mthell: --serve [::1]:0: the port must be a number from 1 to 65535 (see mthell "
         "--help)\n"},
        {{"--serve-keys"},
         "mthell: --serve-keys lets the page of --serve [ADDRESS:]PORT press keys: give --serve "
         "too (see mthell --help)\n"},
    };
    for (const Case &c : cases) {
        std::string dir = temp_dir();
        std::vector<std::string> args = {"--display",  "headless", "--keys",       "-",
                                         "--clock",    "virtual",  "--serve-keys", "--json",
                                         "events.json"};
        if (c.args[0] == "--serve-keys") args.pop_back(), args.pop_back();
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult run = run_mthell(args, dir, "line 7\n");
        EXPECT_EQ(run.status, 2) << c.args.back();
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(file_exists(dir + "/serve-token")) << c.args.back();
        EXPECT_FALSE(file_exists(dir + "/events.json")) << c.args.back();
    }
    close(taken);
    close(taken6);
}

// Over IPv6: --serve [::1]:PORT says its page's address in brackets and answers there;
// [::]:PORT listens on every address and names the loopback one.
TEST(WebServer, AStationServedOverIPv6) {
    for (const std::string host : {"::1", "::"}) {
        int port = free_tcp_port();
        std::string where = "[" + host + "]:" + std::to_string(port);
        ServedSetup setup;
        setup.serve = where;
        ServedStation station(setup);
        EXPECT_NE(station.err().find(
                      "mthell: the station's page: http://[::1]:" + std::to_string(port) + "/\n"),
                  std::string::npos)
            << station.err();
        int s = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(std::uint16_t(port));
        a.sin6_addr = in6addr_loopback;
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << where;
        send_all(s, "GET /state HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) + "\r\n\r\n");
        std::string state = read_some(s, 10);
        close(s);
        EXPECT_EQ(status_of(state), 200) << where << state;
        EXPECT_NE(body_of(state).find("\"keys\":false"), std::string::npos) << state;
        EXPECT_EQ(station.end(), 0) << station.err();
        std::string trace = station.trace();
        EXPECT_NE(trace.find("web-listen " + where), std::string::npos) << trace;
    }
}

// ---- /screen in process, with a source of the test's own

// Each stream sends a counter as text, the next number whenever it is asked; what a client
// sends is kept, and "bye" asks the server to close.
class CounterSource : public host::web::StreamSource {
  public:
    std::atomic<int> opened{0};
    std::atomic<int> received_bytes{0};
    class Counter : public host::web::Stream {
      public:
        explicit Counter(CounterSource *source) : source_(source) {}
        bool next(host::web::Message &out, std::chrono::milliseconds) override {
            if (closed_) return false;
            std::string text = std::to_string(++n_);
            out.binary = false;
            out.bytes.assign(text.begin(), text.end());
            return true;
        }
        void close() override { closed_ = true; }
        bool received(const std::uint8_t *data, std::size_t size) override {
            source_->received_bytes += int(size);
            return std::string(reinterpret_cast<const char *>(data), size) != "bye";
        }

      private:
        CounterSource *source_;
        std::atomic<bool> closed_{false};
        int n_ = 0;
    };
    std::unique_ptr<host::web::Stream> open() override {
        ++opened;
        return std::make_unique<Counter>(this);
    }
};

struct ScreenServer {
    CounterSource source;
    host::web::WebConfig config;
    std::unique_ptr<host::web::WebServer> server;
    explicit ScreenServer(std::size_t max_clients, std::chrono::milliseconds timeout) {
        config.port = free_tcp_port();
        config.max_clients = max_clients;
        config.request_timeout = timeout;
        std::string error;
        server = host::web::start_web_server(config, &source, error);
        EXPECT_TRUE(server) << error;
    }
};

// Frames a client must not send, each closing that client (with its status) before the
// server holds more than 4 KiB of it: the process grows by no more than a few MB whatever
// length a frame claims and however much of it follows. A ping flood is answered without
// growing either. The reader goes on in order throughout; a foreign page and one client too
// many are refused; stop ends with every client open and leaves no thread behind.
TEST(WebServer, ScreenFramesTheServerRefuses) {
    ASSERT_EQ(thread_count(), 0);
    ScreenServer screen(3, std::chrono::milliseconds(10'000));
    ASSERT_TRUE(screen.server);
    int port = screen.config.port;
    std::string answer;
    int reader = open_screen(port, answer);
    ASSERT_EQ(status_of(answer), 101) << answer;
    std::vector<std::string> frames = text_frames(answer + read_some(reader, 0.5));
    ASSERT_GE(frames.size(), 10u);
    for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], std::to_string(i + 1));

    const std::string megabytes(4 << 20, 'x');
    const std::string ping = client_frame(9, std::string(125, 'p'));
    std::string flood;
    for (int i = 0; i < 20000; ++i)
        flood += ping;
    struct Junk {
        const char *name;
        std::string frame;
        const std::string *then; // sent after the frame, when given
        int code;                // the close status; 0: the client stays open
    } junk[] = {
        {"a reserved opcode", client_frame(3, "x"), nullptr, 1002},
        {"a frame over 4 KiB", client_frame(2, std::string(5000, 'x')), nullptr, 1009},
        {"a frame claiming 2^62 bytes", client_frame(2, "", 1ull << 62), &megabytes, 1009},
        {"a frame claiming 1 GB", client_frame(1, "", 1ull << 30), &megabytes, 1009},
        {"a message in fragments past 4 KiB",
         client_frame(2, std::string(3000, 'a'), ~0ull, false) +
             client_frame(0, std::string(3000, 'b'), ~0ull, false) +
             client_frame(0, std::string(3000, 'c')),
         nullptr, 1009},
        {"a message the stream refuses", client_frame(1, "bye"), nullptr, 1000},
        {"a ping flood", flood, nullptr, 0},
    };
    long rss_before = rss_kib();
    for (const Junk &j : junk) {
        std::string handshake;
        int s = open_screen(port, handshake);
        ASSERT_EQ(status_of(handshake), 101) << j.name;
        send_all(s, j.frame);
        if (j.then) send_all(s, *j.then);
        if (j.code) {
            // Until the server's close frame.
            std::string got = handshake;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (close_code(got) == 0 && std::chrono::steady_clock::now() < until)
                got += read_some(s, 0.1);
            EXPECT_EQ(close_code(got), j.code) << j.name;
        } else {
            // Still served: what it sends after is taken. What it is sent is read and let go.
            int before = screen.source.received_bytes;
            send_all(s, client_frame(1, "hello"));
            for (int i = 0; i < 50 && screen.source.received_bytes == before; ++i)
                read_some(s, 0.1);
            EXPECT_EQ(screen.source.received_bytes, before + 5) << j.name;
        }
        EXPECT_LT(rss_kib() - rss_before, rss_margin_kib) << j.name;
        close(s);
        // The reader's slot and the next client's: the closed one's is given back.
        read_some(reader, 0.2);
    }
    EXPECT_EQ(screen.source.received_bytes, 3 + 5); // bye, hello

    int other = connect_to(port);
    send_all(other, "GET /screen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nOrigin: http://evil.example\r\nUpgrade: websocket\r\nConnection: "
                        "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(status_of(read_some(other, 5)), 403);
    close(other);
    std::string second_answer, third_answer, fourth_answer;
    int second = open_screen(port, second_answer), third = open_screen(port, third_answer);
    int fourth = open_screen(port, fourth_answer);
    EXPECT_EQ(status_of(second_answer), 101);
    EXPECT_EQ(status_of(third_answer), 101);
    EXPECT_EQ(status_of(fourth_answer), 503) << fourth_answer;

    auto stopped_at = std::chrono::steady_clock::now();
    screen.server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
    EXPECT_EQ(thread_count(), 0) << "a thread of the server is left";
    for (int c : {reader, second, third, fourth})
        close(c);
}

class WebScreen : public testing::TestWithParam<int> {};

// On the wall clock: a client that never reads is dropped (said once, traced) once its pipe
// has stayed full past the timeout, while a reading client goes on getting every message in
// order.
TEST_P(WebScreen, ClientsThatReadAndOneThatDoesNot) {
    fresh_machine();
    std::string dir = temp_dir();
    ASSERT_TRUE(host::open_trace(dir + "/trace.txt"));
    ScreenServer screen(4, std::chrono::milliseconds(GetParam()));
    ASSERT_TRUE(screen.server);
    int port = screen.config.port;
    std::string got;
    int reader = open_screen(port, got);
    ASSERT_EQ(status_of(got), 101) << got;

    // A client that never reads, with a small receive buffer.
    int stuck = connect_loopback(port, 4096);
    ASSERT_GE(stuck, 0);
    send_all(stuck, "GET /screen HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n");

    // The reader reads on until the stuck client is dropped, and a little after.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GetParam()) +
                    std::chrono::seconds(20);
    bool dropped = false;
    while (std::chrono::steady_clock::now() < deadline && !dropped) {
        got += read_some(reader, 0.2);
        dropped = read_file(dir + "/trace.txt").find("web-client-dropped 127.0.0.1:") !=
                  std::string::npos;
    }
    got += read_some(reader, 0.5);
    EXPECT_TRUE(dropped) << "a client that never read was not dropped";
    std::string trace = read_file(dir + "/trace.txt");
    EXPECT_NE(trace.find(" screen not reading 1\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("web-client-dropped 127.0.0.1:" + std::to_string(0)), std::string::npos);
    std::vector<std::string> frames = text_frames(got);
    EXPECT_GT(frames.size(), 100u);
    for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], std::to_string(i + 1)) << "the reader lost a message";
    // The stuck one's connection is closed: what it was sent ends.
    std::string rest = read_some(stuck, 10);
    char c;
    EXPECT_LE(recv(stuck, &c, 1, MSG_DONTWAIT), 0);
    screen.server->stop();
    host::close_trace();
    close(stuck);
    close(reader);
}

// The timeout in milliseconds of the writes to a client.
INSTANTIATE_TEST_SUITE_P(LiveStream, WebScreen, testing::Values(1000));

} // namespace
