// Spots of the calls the station reads: the rule that makes them, their DX-cluster lines,
// the telnet input of a client, and --spots through the real binary, whose clients are this
// test's own plain TCP sockets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <thread>

#include "demo_feed.h"
#include "free_port.h"
#include "platform/host/outputs/spot_server.h"
#include "platform/host/outputs/spotter.h"
#include "platform/host/outputs/telnet_lines.h"
#include "platform/host/run/demo_station.h"
#include "receive_support.h"
#include "support.h"

using host::outputs::Spot;
using host::outputs::Spotter;
using testing_support::Child;
using testing_support::demo_signal;
using testing_support::feed_fifo;
using testing_support::read_file;
using testing_support::run_mthell;
using testing_support::run_script;
using testing_support::RunResult;
using testing_support::spawn_mthell;
using testing_support::stop_child;
using testing_support::temp_dir;
using testing_support::wait_child;
using testing_support::write_file;
using Speed = reader::Speed;
using namespace std::string_literals;

namespace {

constexpr std::int64_t s_ns = 1'000'000'000;

// ---- The rule

struct Read {
    double seconds;
    std::vector<std::string> calls;
    double rf_hz;
    std::vector<std::string> spotted; // what this read makes
};

struct RuleCase {
    const char *name;
    std::vector<Read> reads;
};

// Reads every 30 s at one frequency from 0 to last: spots where expected.
std::vector<Read> steady(double last, std::vector<double> spots_at) {
    std::vector<Read> reads;
    for (double t = 0; t <= last; t += 30) {
        bool spot = std::find(spots_at.begin(), spots_at.end(), t) != spots_at.end();
        reads.push_back({t,
                         {"OK1XYZ"},
                         14080000,
                         spot ? std::vector<std::string>{"OK1XYZ"} : std::vector<std::string>{}});
    }
    return reads;
}

TEST(Spotter, TwiceWithin10MinutesAnd300HzThenOncePer10MinutesThere) {
    const std::vector<std::string> none, xyz = {"OK1XYZ"};
    RuleCase cases[] = {
        {"one read is no spot", {{0, xyz, 14080000, none}}},
        {"the second read confirms it", {{0, xyz, 14080000, none}, {300, xyz, 14080100, xyz}}},
        {"10 minutes and 300 Hz apart still confirm",
         {{0, xyz, 14080000, none}, {600, xyz, 14080300, xyz}}},
        {"more than 10 minutes apart does not",
         {{0, xyz, 14080000, none}, {601, xyz, 14080000, none}, {700, xyz, 14080000, xyz}}},
        {"more than 300 Hz apart does not",
         {{0, xyz, 14080000, none}, {10, xyz, 14080301, none}, {20, xyz, 14080010, xyz}}},
        {"another call is no confirmation",
         {{0, xyz, 14080000, none}, {10, {"G4ABC"}, 14080000, none}}},
        {"a steady signal: once per 10 minutes", steady(1260, {30, 660})},
        {"spotted elsewhere in the band after two reads there",
         {{0, xyz, 14080000, none},
          {30, xyz, 14080000, xyz},
          {60, xyz, 7040000, none},
          {90, xyz, 7040000, xyz},
          {120, xyz, 14080200, none}}},
        {"after the hold a read the spot used up does not confirm a new one",
         {{0, xyz, 14080000, none},
          {30, xyz, 14080000, xyz},
          {700, xyz, 14080000, none},
          {720, xyz, 14080000, xyz}}},
        {"a read during the hold confirms one after it",
         {{0, xyz, 14080000, none},
          {30, xyz, 14080000, xyz},
          {500, xyz, 14080000, none},
          {631, xyz, 14080000, xyz}}},
        {"a line's calls in their order",
         {{0, {"G4ABC", "OK1XYZ"}, 14080000, none},
          {20, {"OK1XYZ", "G4ABC"}, 14080000, {"OK1XYZ", "G4ABC"}}}},
        {"a line a little out of time order",
         {{100, xyz, 14080000, none}, {90, xyz, 14080000, xyz}}},
    };
    for (const RuleCase &c : cases) {
        Spotter spotter;
        for (const Read &r : c.reads) {
            std::vector<Spot> spots = spotter.heard(std::int64_t(r.seconds * s_ns), r.calls,
                                                    r.rf_hz, Speed::fast, 10, false);
            std::vector<std::string> got;
            for (const Spot &s : spots) {
                got.push_back(s.call);
                EXPECT_EQ(s.utc_ns, std::int64_t(r.seconds * s_ns)) << c.name;
                EXPECT_EQ(s.rf_hz, r.rf_hz) << c.name;
            }
            EXPECT_EQ(got, r.spotted) << c.name << ", the read at " << r.seconds << " s";
        }
    }
}

// The spot carries the confirming line's mode, SNR and CQ; memory is bounded: a band of
// more calls than it keeps forgets the oldest read first.
TEST(Spotter, TheConfirmingLineMakesTheSpotAndOldReadsAreForgotten) {
    Spotter spotter;
    spotter.heard(0, {"OK1XYZ"}, 14080000, Speed::fast, 20, false);
    std::vector<Spot> spots = spotter.heard(s_ns, {"OK1XYZ"}, 14080100, Speed::cw, -3.5, true);
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0].speed, Speed::cw);
    EXPECT_EQ(spots[0].snr_db, -3.5);
    EXPECT_TRUE(spots[0].cq);
    EXPECT_EQ(spots[0].rf_hz, 14080100);

    Spotter busy;
    busy.heard(0, {"G4ABC"}, 14080000, Speed::fast, 10, false);
    for (std::size_t i = 0; i < host::outputs::spot_memory; ++i)
        busy.heard(s_ns + std::int64_t(i) * 1000, {"K" + std::to_string(i) + "A"}, 14080000,
                   Speed::fast, 10, false);
    EXPECT_TRUE(busy.heard(2 * s_ns, {"G4ABC"}, 14080000, Speed::fast, 10, false).empty());
    EXPECT_EQ(busy.heard(2 * s_ns, {"K4095A"}, 14080000, Speed::fast, 10, false).size(), 1u);
}

// ---- The DX line

TEST(DxLine, TheClusterLayoutWithItsFieldsCutToTheirColumns) {
    const std::int64_t morning = (20 * 365 * 86400 + 7 * 3600 + 31 * 60 + 5) * s_ns;
    struct Case {
        Spot spot;
        const char *line;
    } cases[] = {
        {{morning, "G4ABC", "OK1XYZ", 14080500, Speed::fast, 12.4, true},
         "DX de G4ABC-#:   14080.5  OK1XYZ       MT-HELL 12 dB CQ               0731Z"},
        {{morning, "G4ABC", "OK1XYZ", 14080550, Speed::slow, -3.6, false},
         "DX de G4ABC-#:   14080.6  OK1XYZ       MT-HELL-S -4 dB                0731Z"},
        {{0, "G4ABC", "DL/OK1XYZ/P", 7038549, Speed::cw, 0.4, false},
         "DX de G4ABC-#:    7038.5  DL/OK1XYZ/P  CW 0 dB                        0000Z"},
        {{86400 * s_ns - 1, "VERYLONGCALL/QRP", "ABCDEFGHIJKLMNOP", 144300000, Speed::fast, 99,
          true},
         "DX de VERYLO-#: 144300.0  ABCDEFGHIJKL MT-HELL 99 dB CQ               2359Z"},
        {{-1, "G4ABC", "OK1XYZ", 10368100000, Speed::fast, 5, false},
         "DX de G4AB-#: 10368100.0  OK1XYZ       MT-HELL 5 dB                   2359Z"},
        {{0, "G4ABC", "OK1XYZ", 1e12, Speed::fast, 5, false},
         "DX de G4ABC-#:         ?  OK1XYZ       MT-HELL 5 dB                   0000Z"},
    };
    for (const Case &c : cases) {
        std::string line = host::outputs::dx_line(c.spot);
        EXPECT_EQ(line, c.line);
        ASSERT_EQ(line.size(), 75u) << line;
        EXPECT_EQ(line[24], ' ');
        EXPECT_EQ(line[25], ' ');
        EXPECT_NE(line[26], ' ') << line;
        EXPECT_EQ(line[38], ' ');
        EXPECT_EQ(line[69], ' ');
        EXPECT_EQ(line.back(), 'Z');
    }
}

// ---- A client's telnet input

TEST(TelnetLines, CommandsAreTakenOutAndLinesEndEveryWay) {
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> lines; // "!" before a line marks it as too long
    } cases[] = {
        {"CR LF, LF, CR NUL, CR",
         "A\r\nB\nC\r" + std::string(1, '\0') + "D\rE",
         {"A", "B", "C", "D"}},
        {"an empty line", "\r\n\r\n", {"", ""}},
        {"negotiation",
         "\xff\xfd\x01G4\xff\xfb\x1f"
         "ABC\r\n",
         {"G4ABC"}},
        {"a subnegotiation with IAC IAC in it",
         "\xff\xfa\x1f\x00\x50\xff\xff\x18\xff\xf0OK\r\n"s,
         {"OK"}},
        {"IAC IAC is the byte",
         "A\xff\xff"
         "B\n",
         {"A\xff"
          "B"}},
        {"other commands", "\xff\xf1\xff\xf6X\n", {"X"}},
        {"a long line keeps its start",
         std::string(300, 'A') + "\n",
         {"!" + std::string(256, 'A')}},
    };
    for (const Case &c : cases) {
        // Byte by byte and all at once give the same.
        for (std::size_t step : {std::size_t(1), c.bytes.size()}) {
            host::outputs::TelnetLines in;
            std::vector<std::string> got;
            for (std::size_t i = 0; i < c.bytes.size(); i += step)
                in.feed(c.bytes.data() + i, std::min(step, c.bytes.size() - i),
                        [&](const std::string &line, bool too_long) {
                            got.push_back((too_long ? "!" : "") + line);
                        });
            EXPECT_EQ(got, c.lines) << c.name << " in steps of " << step;
        }
    }
}

// ---- Clients

// A telnet client over a plain TCP socket.
struct Client {
    int fd = -1;
    std::string got; // everything received

    Client() = default;
    Client(const Client &) = delete;
    ~Client() {
        if (fd >= 0) close(fd);
    }

    // Connects, retrying while the server is not up yet.
    bool connect_to(int port, int receive_buffer = 0, double seconds = 20) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            if (receive_buffer)
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(std::uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return true;
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void say(const std::string &bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += std::size_t(n);
        }
    }
    // Reads until text has come (true), the server closes, or seconds pass.
    bool wait_for(const std::string &text, double seconds = 20) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        while (got.find(text) == std::string::npos) {
            if (!read_some(deadline)) return false;
        }
        return true;
    }
    // Reads until the server closes the connection (true) or seconds pass.
    bool wait_closed(double seconds = 20) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        while (read_some(deadline)) {
        }
        return closed;
    }
    bool login(const std::string &call) {
        if (!wait_for("Please enter your callsign: ")) return false;
        say(call + "\r\n");
        return wait_for("spots follow.\r\n");
    }
    bool closed = false;

  private:
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || closed) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) return false;
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed = true;
            return false;
        }
        got.append(buffer, std::size_t(n));
        return true;
    }
};

// The DX lines a client received after its greeting, each ended by CR LF (a last piece
// without one is kept as it is).
std::vector<std::string> dx_lines(const std::string &got) {
    std::vector<std::string> lines;
    const std::string greeted = "spots follow.\r\n";
    std::size_t at = got.find(greeted);
    if (at == std::string::npos) return lines;
    for (at += greeted.size(); at < got.size();) {
        std::size_t end = got.find("\r\n", at);
        lines.push_back(got.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? got.size() : end + 2;
    }
    return lines;
}

// ---- The real binary

// A station G4ABC on 14079000 Hz USB that serves spots on port and reads from a FIFO
// what feed() writes: twice the demo's ten minutes, 45 s of silence between them.
struct SpotsStation {
    std::string dir = temp_dir();
    int port = free_tcp_port();
    Child child;
    int fifo_read = -1;

    SpotsStation() {
        std::string settings = host::demo_station_settings();
        settings.replace(settings.find("\nMTHELL\n"), 8, "\nG4ABC\n");
        write_file(dir + "/DEFAULT.TXT", settings);
        write_file(dir + "/keys.txt", "line 2\nwait rx-end\nkey Esc\nwait text\nline 7\n");
        mkfifo((dir + "/rx.fifo").c_str(), 0600);
        // Held open so that the station's open of its standard input does not wait.
        fifo_read = open((dir + "/rx.fifo").c_str(), O_RDWR);
        child = spawn_mthell({"--display",
                              "headless",
                              "--clock",
                              "virtual",
                              "--keys",
                              "keys.txt",
                              "--rx",
                              "-",
                              "--rx-rate",
                              "5000",
                              "--dial",
                              "14079000",
                              "--start-time",
                              "07:30:00",
                              "--utc",
                              "--spots",
                              std::to_string(port),
                              "--json",
                              "events.json",
                              "--trace",
                              "trace.txt"},
                             dir, {}, dir + "/rx.fifo");
    }
    ~SpotsStation() {
        if (fifo_read >= 0) close(fifo_read);
        stop_child(child);
    }

    // Writes the signal and ends it; the run then ends by itself.
    void feed() {
        const std::vector<std::int16_t> &demo = demo_signal();
        std::vector<std::int16_t> all = demo;
        all.resize(all.size() + 45 * 5000, 0);
        all.insert(all.end(), demo.begin(), demo.end());
        int fd = open((dir + "/rx.fifo").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        close(fifo_read);
        fifo_read = -1;
        bool fed = feed_fifo(fd, all);
        close(fd);
        EXPECT_TRUE(fed) << "the station stopped reading";
    }

    // The "dx" of every spot event the run wrote.
    std::vector<nlohmann::json> spot_events() {
        std::vector<nlohmann::json> spots;
        std::istringstream in(read_file(dir + "/events.json"));
        for (std::string line; std::getline(in, line);) {
            nlohmann::json event = nlohmann::json::parse(line);
            if (event["event"] == "spot") spots.push_back(event);
        }
        return spots;
    }
    std::vector<std::string> dx_of_events() {
        std::vector<std::string> dx;
        for (const nlohmann::json &e : spot_events())
            dx.push_back(e["dx"]);
        return dx;
    }
};

// Twenty minutes of the demo: a client that logs in gets the demo's call as DX lines at the
// dial plus the audio frequency the signal was read at, once per 10 minutes, the same lines
// as the spot events; the run's end closes it, and the trace tells its login and end.
// The signal is written only once the client is in: on the virtual clock the run would
// otherwise be over before it.
TEST(SpotServer, AClientGetsTheDemosCallOncePer10Minutes) {
    SpotsStation station;
    Client client;
    ASSERT_TRUE(client.connect_to(station.port));
    ASSERT_TRUE(client.login("m0xyz")) << client.got;
    EXPECT_NE(client.got.find("Hello M0XYZ"), std::string::npos) << client.got;
    // The server has a thread of its own, by name.
    bool named = false;
    for (const auto &task : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(station.child.pid) + "/task"))
        named = named || read_file(task.path().string() + "/comm") == "spots\n";
    EXPECT_TRUE(named);
    station.feed();
    EXPECT_TRUE(client.wait_closed(60));
    ASSERT_EQ(wait_child(station.child, 60), 0) << read_file(station.dir + "/err.txt");
    EXPECT_EQ(read_file(station.dir + "/err.txt"), "");

    std::vector<nlohmann::json> events = station.spot_events();
    ASSERT_EQ(events.size(), 2u) << read_file(station.dir + "/events.json");
    std::vector<std::string> lines = dx_lines(client.got);
    EXPECT_EQ(lines, station.dx_of_events());
    for (const nlohmann::json &e : events) {
        EXPECT_EQ(e["call"], "MTHELL");
        EXPECT_EQ(e["spotter"], "G4ABC");
        std::int64_t rf = e["rf_hz"];
        EXPECT_TRUE(std::abs(rf - 14079850) <= 5 || std::abs(rf - 14079950) <= 5) << rf;
        std::string dx = e["dx"];
        char khz[16];
        std::snprintf(khz, sizeof khz, "%.1f", double(rf) / 1000);
        EXPECT_EQ(dx.substr(0, 26), "DX de G4ABC-#:   " + std::string(khz) + "  ") << dx;
        EXPECT_EQ(dx.substr(26, 13), "MTHELL       ") << dx;
    }
    EXPECT_EQ(lines.at(0).substr(70), "0730Z");
    EXPECT_EQ(lines.at(1).substr(70), "0740Z");
    std::string trace = read_file(station.dir + "/trace.txt");
    EXPECT_NE(trace.find("spots-listen 127.0.0.1:" + std::to_string(station.port)),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("spots-login M0XYZ 127.0.0.1:"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" stop\n"), std::string::npos) << trace;
}

// Twenty clients at once, one that never reads and one that never logs in, and more
// clients up to the limit: the 33rd is told the server is full. Junk from a client, before
// or after its call sign, changes nothing: every reading client gets every spot.
TEST(SpotServer, ManyClientsJunkAndOneMoreThanTheLimit) {
    SpotsStation station;
    std::string huge(1 << 20, 'A');
    std::string every_byte;
    for (int b = 0; b < 256; ++b)
        every_byte += char(b);
    struct Junk {
        const char *name;
        std::string before; // sent before the call sign
        std::string after;  // and after the greeting
    } junk[] = {
        {"negotiation", "\xff\xfd\x01\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s,
         "\xff\xfd\x03\xff\xfe\x01\xff\xf6"},
        {"binary bytes", "", every_byte + every_byte},
        {"a huge line", huge + "\r\n", huge + "\r\n"},
        {"commands", "", "sh/dx\r\nset/page 0\r\nbye\r\nquit\r\n"},
        {"a call too long, then a bad one", "G4ABCDEFGHIJKL\r\nG4 ABC\r\n", ""},
        {"nothing", "", ""},
    };
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < 18; ++i) {
        const Junk &j = junk[i % std::size(junk)];
        auto c = std::make_unique<Client>();
        ASSERT_TRUE(c->connect_to(station.port));
        ASSERT_TRUE(c->wait_for("Please enter your callsign: "));
        c->say(j.before);
        ASSERT_TRUE(c->login("G" + std::to_string(i) + "XYZ")) << j.name << ": " << c->got;
        c->say(j.after);
        readers.push_back(std::move(c));
    }
    Client not_reading, not_logging_in;
    ASSERT_TRUE(not_reading.connect_to(station.port, 2048));
    not_reading.say("G9NR\r\n");
    ASSERT_TRUE(not_logging_in.connect_to(station.port));
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 20; i < 32; ++i) {
        idle.push_back(std::make_unique<Client>());
        ASSERT_TRUE(idle.back()->connect_to(station.port));
        ASSERT_TRUE(idle.back()->wait_for("Please enter your callsign: "));
    }
    Client one_more;
    ASSERT_TRUE(one_more.connect_to(station.port));
    EXPECT_TRUE(one_more.wait_closed());
    EXPECT_EQ(one_more.got,
              "Sorry, this spot server is full (32 clients); please try again later.\r\n");

    station.feed();
    ASSERT_EQ(wait_child(station.child, 60), 0) << read_file(station.dir + "/err.txt");
    std::vector<std::string> expected = station.dx_of_events();
    ASSERT_EQ(expected.size(), 2u);
    for (std::size_t i = 0; i < readers.size(); ++i) {
        EXPECT_TRUE(readers[i]->wait_closed());
        EXPECT_EQ(dx_lines(readers[i]->got), expected) << junk[i % std::size(junk)].name;
    }
    EXPECT_TRUE(not_logging_in.wait_closed());
    EXPECT_EQ(not_logging_in.got, "Please enter your callsign: ");
    std::string trace = read_file(station.dir + "/trace.txt");
    EXPECT_NE(trace.find("spots-full 127.0.0.1:"), std::string::npos) << trace;
    EXPECT_NE(trace.find("spots-login G9NR "), std::string::npos) << trace;
}

// A port another program listens on, and texts that are no address and port: refused at
// start with status 2 and one line.
TEST(SpotServer, RefusalsAtStart) {
    int port = free_tcp_port();
    int taken = hold_tcp_port(port);
    ASSERT_GE(taken, 0);
    std::string p = std::to_string(port);
    std::string bad_address = ": give PORT, ADDRESS:PORT or [IPV6ADDRESS]:PORT (a numeric "
                              "address, a port from 1 to 65535)\n";
    struct Case {
        std::string spots, err;
    } cases[] = {
        {p, "mthell: cannot listen on 127.0.0.1:" + p + ": Address already in use\n"},
        {"localhost:" + p,
         "mthell: cannot listen on 127.0.0.1:" + p + ": Address already in use\n"},
        {"1.2.3:7300", "mthell: --spots 1.2.3:7300" + bad_address},
        {"radio.example:7300", "mthell: --spots radio.example:7300" + bad_address},
        {"::1:7300", "mthell: --spots ::1:7300" + bad_address},
        {"[::1]7300", "mthell: --spots [::1]7300" + bad_address},
        {"0", "mthell: --spots 0" + bad_address},
        {"65536", "mthell: --spots 65536" + bad_address},
        {"127.0.0.1:", "mthell: --spots 127.0.0.1:" + bad_address},
        {"73OO", "mthell: --spots 73OO" + bad_address},
    };
    for (const Case &c : cases) {
        std::string dir = temp_dir();
        RunResult run =
            run_mthell({"--display", "headless", "--keys", "-", "--clock", "virtual", "--dial",
                        "14079000", "--spots", c.spots, "--json", "events.json"},
                       dir, "line 7\n");
        EXPECT_EQ(run.status, 2) << c.spots;
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(testing_support::file_exists(dir + "/events.json")) << c.spots;
    }
    close(taken);
}

// ---- Limits, in process with small ones

struct LocalServer {
    int port = free_tcp_port();
    std::shared_ptr<host::outputs::Sink> server;
    explicit LocalServer(const host::outputs::SpotServerLimits &limits) {
        std::string error;
        server = host::outputs::open_spot_server(std::to_string(port), error, limits);
        EXPECT_TRUE(server) << error;
    }
    void spot(const std::string &dx) {
        host::outputs::Event e;
        e.name = "spot";
        e.object["dx"] = dx;
        server->take(e);
    }
};

// A client that does not read is dropped once its backlog passes the bound, said once on
// standard error; the one that reads gets every spot all the same. Events other than spots
// are not served.
TEST(SpotServer, AClientThatDoesNotReadIsDroppedAndHoldsUpNoOne) {
    host::outputs::SpotServerLimits limits;
    limits.backlog_bytes = 4096;
    LocalServer local(limits);
    Client reader, stuck;
    ASSERT_TRUE(reader.connect_to(local.port));
    ASSERT_TRUE(reader.login("G4ABC"));
    ASSERT_TRUE(stuck.connect_to(local.port, 2048));
    ASSERT_TRUE(stuck.login("G4XYZ"));
    testing::internal::CaptureStderr();
    host::outputs::Event line;
    line.name = "line";
    line.object["dx"] = "not a spot";
    local.server->take(line);
    // Far more than the kernel's buffers on both sides and the backlog hold, in rounds the
    // server's queue holds, each read whole by the reader before the next.
    std::vector<std::string> sent;
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 1000; ++i) {
            sent.push_back("DX " + std::to_string(round) + " " + std::to_string(i) +
                           std::string(60, '.'));
            local.spot(sent.back());
        }
        ASSERT_TRUE(reader.wait_for(sent.back() + "\r\n")) << round;
    }
    local.server->finish();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reader.wait_closed());
    EXPECT_EQ(dx_lines(reader.got), sent);
    EXPECT_TRUE(stuck.wait_closed());
    std::vector<std::string> got = dx_lines(stuck.got);
    ASSERT_LT(got.size(), sent.size());
    // What it had before it was dropped came whole and in order (the last may be cut).
    if (!got.empty()) got.pop_back();
    EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
    EXPECT_EQ(err.rfind("mthell: --spots: G4XYZ at 127.0.0.1:", 0), 0u) << err;
    EXPECT_NE(err.find(" did not read its spots and was dropped (more are only traced)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// A client that gives no call sign is closed after the login wait; one that sends lines
// that are not call signs is asked again after each, and closed all the same.
TEST(SpotServer, AClientWithoutACallSignIsClosedAfterAWhile) {
    host::outputs::SpotServerLimits limits;
    limits.login_wait = std::chrono::milliseconds(300);
    LocalServer local(limits);
    Client silent, wrong;
    ASSERT_TRUE(silent.connect_to(local.port));
    ASSERT_TRUE(wrong.connect_to(local.port));
    wrong.say("\r\nG4 ABC\r\n");
    EXPECT_TRUE(silent.wait_closed(10));
    EXPECT_EQ(silent.got, "Please enter your callsign: ");
    EXPECT_TRUE(wrong.wait_closed(10));
    EXPECT_EQ(wrong.got, "Please enter your callsign: Please enter your callsign: "
                         "Please enter your callsign: ");
    local.server->finish();
}

} // namespace
