// --mqtt: the URL read and refused; the station's events through a real mosquitto broker
// (started by the test on a free loopback port) as the JSON file has them; status and will;
// a queue that overflows with no broker; a password from the environment; and, on the real
// clock, a broker that goes away during a run and one that answers late.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "free_port.h"
#include "platform/host/outputs/mqtt_url.h"
#include "platform/host/run/demo_station.h"
#include "support.h"

using testing_support::Child;
using testing_support::occurrences;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::run_mthell;
using testing_support::RunResult;
using testing_support::spawn_mthell;
using testing_support::start_mosquitto;
using testing_support::start_mosquitto_sub;
using testing_support::stop_child;
using testing_support::temp_dir;
using testing_support::wait_child;
using testing_support::wait_for_text;
using testing_support::write_file;

namespace {

std::vector<std::string> nonempty_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// What each line of the --json file becomes at the broker: "TOPIC/EVENT JSON".
std::vector<std::string> as_published(const std::string &json_file, const std::string &topic) {
    std::vector<std::string> published;
    for (const std::string &line : nonempty_lines(read_file(json_file))) {
        std::size_t at = line.find("\"event\":\"") + 9;
        published.push_back(topic + "/" + line.substr(at, line.find('"', at) - at) + " " + line);
    }
    return published;
}

// The subscriber's lines on the station's event topics (not its probe, not the status).
std::vector<std::string> events_received(const Child &subscriber, const std::string &topic) {
    std::vector<std::string> events;
    for (const std::string &line : nonempty_lines(read_file(subscriber.dir + "/out.txt")))
        if (line.rfind(topic + "/", 0) == 0 && line.rfind(topic + "/status ", 0) != 0)
            events.push_back(line);
    return events;
}

// Every expected line in got, in order; a line got more than once is allowed.
::testing::AssertionResult arrived_in_order(const std::vector<std::string> &expected,
                                            const std::vector<std::string> &got) {
    std::size_t at = 0;
    for (const std::string &line : expected) {
        while (at < got.size() && got[at] != line)
            ++at;
        if (at == got.size())
            return ::testing::AssertionFailure()
                   << "not received (in order): " << line << "\nreceived " << got.size()
                   << " events, expected " << expected.size();
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// The retained status a subscriber that joins now reads.
std::string retained_status(int port, const std::string &topic) {
    int status;
    std::string out = run_command("mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port) + " -t " +
                                      topic + "/status -C 1 -W 5",
                                  {}, status);
    return out;
}

// A broker for one test, and a subscriber to the station's topic on it (QoS 1, so that
// nothing the broker took is lost on the way to it).
struct Broker {
    Child daemon, subscriber;
    int port = 0;
    std::string config, why;
    explicit Broker(const std::string &config_lines = "",
                    const std::vector<std::string> &login = {},
                    const std::vector<std::string> &sub_args = {})
        : config(config_lines) {
        daemon = start_mosquitto(port, why, config);
        if (daemon.pid <= 0) return;
        std::vector<std::string> args = {"-v", "-q", "1", "-t", "test/#"};
        args.insert(args.end(), sub_args.begin(), sub_args.end());
        subscriber = start_mosquitto_sub(port, args, "test/probe", why, login);
    }
    // Stopped, and started again at the same port with the same persistence.
    void stop() { stop_child(daemon); }
    bool start_again() {
        std::string dir = daemon.dir;
        daemon = start_mosquitto(port, why, config, dir);
        return daemon.pid > 0;
    }
    ~Broker() {
        stop_child(subscriber);
        stop_child(daemon);
    }
    bool up() const { return daemon.pid > 0 && subscriber.pid > 0; }
    std::string url(const std::string &user = "") const {
        return "mqtt://" + user + (user.empty() ? "" : "@") + "127.0.0.1:" + std::to_string(port) +
               "/test/station";
    }
    // Waits for the stop event to reach the subscriber.
    bool got_stop(double seconds = 10) const {
        return wait_for_text(subscriber.dir + "/out.txt", "test/station/stop ", seconds);
    }
};

} // namespace

TEST(MqttUrl, ReadAndRefused) {
    using host::outputs::MqttUrl;
    struct Case {
        const char *text;
        bool tls;
        const char *user, *host;
        int port;
        const char *topic;
    } good[] = {
        {"mqtt://broker", false, "", "broker", 1883, "mthell/shack"},
        {"mqtts://broker", true, "", "broker", 8883, "mthell/shack"},
        {"mqtt://g4abc@broker.lan:1884/radio/hf", false, "g4abc", "broker.lan", 1884, "radio/hf"},
        {"mqtts://me@[::1]:8884/a", true, "me", "::1", 8884, "a"},
        {"mqtt://[fe80::1]", false, "", "fe80::1", 1883, "mthell/shack"},
        {"mqtt://a@b@broker/t", false, "a@b", "broker", 1883, "t"},
        {"mqtt://broker/spaces are fine/ünïcode", false, "", "broker", 1883,
         "spaces are fine/ünïcode"},
    };
    for (const Case &c : good) {
        SCOPED_TRACE(c.text);
        MqttUrl url;
        std::string error;
        ASSERT_TRUE(host::outputs::parse_mqtt_url(c.text, "shack", url, error)) << error;
        EXPECT_EQ(url.tls, c.tls);
        EXPECT_EQ(url.user, c.user);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.topic, c.topic);
    }
    struct Refused {
        const char *text, *message;
    } bad[] = {
        {"http://broker", "the scheme must be mqtt:// or mqtts:// (TLS), not http://"},
        {"broker:1883", "must be mqtt://[USER@]HOST[:PORT][/TOPIC]"},
        {"MQTT://broker", "the scheme must be mqtt:// or mqtts://"},
        {"mqtt://", "no broker is named"},
        {"mqtt://user@:1883/t", "no broker is named"},
        {"mqtt://broker:0", "the port must be a number from 1 to 65535"},
        {"mqtt://broker:65536", "the port must be a number from 1 to 65535"},
        {"mqtt://broker:", "the port must be a number from 1 to 65535"},
        {"mqtt://broker:18x3", "the port must be a number from 1 to 65535"},
        {"mqtt://::1:1883", "an IPv6 address is written in brackets"},
        {"mqtt://[::1", "an IPv6 address is written in brackets"},
        {"mqtt://[::1]1883", "after the address in brackets comes :PORT or nothing"},
        {"mqtt://broker/a/+/b", "holds an MQTT wildcard (+ or #)"},
        {"mqtt://broker/a/#", "holds an MQTT wildcard (+ or #)"},
        {"mqtt://broker/a//b", "has an empty level"},
        {"mqtt://broker/a/", "has an empty level"},
        {"mqtt://broker/", "has an empty level"},
        {"mqtt://broker/$SYS/x", "begins with $, which is the broker's own"},
        {"mqtt://broker/\xff\xfe", "not valid UTF-8"},
        {"mqtt://@broker", "the user name before @ is empty"},
        {"mqtt://g4abc:hunter2@broker", "environment variable MTHELL_MQTT_PASSWORD"},
        {"mqtts://g4abc:@broker/t", "environment variable MTHELL_MQTT_PASSWORD"},
    };
    for (const Refused &c : bad) {
        SCOPED_TRACE(c.text);
        MqttUrl url;
        std::string error;
        EXPECT_FALSE(host::outputs::parse_mqtt_url(c.text, "shack", url, error));
        EXPECT_EQ(error.rfind("--mqtt: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
    // Through the program: one line, status 2, and the password not repeated.
    RunResult run = run_mthell({"--display", "headless", "--keys", "-", "--clock", "virtual",
                                "--mqtt", "mqtt://g4abc:hunter2@broker"},
                               temp_dir(), "line 7\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(occurrences(run.err, "\n"), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("mthell: --mqtt: the password is never given on the command line", 0),
              0u)
        << run.err;
    EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
}

// The default topic names the machine.
TEST(MqttUrl, DefaultTopicIsTheMachinesName) {
    host::outputs::MqttUrl url;
    std::string error;
    ASSERT_TRUE(
        host::outputs::parse_mqtt_url("mqtt://b", host::outputs::machine_name(), url, error));
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    EXPECT_EQ(url.topic, std::string("mthell/") + name);
}

// The headless demo on the virtual clock: every event of its JSON file arrives on
// test/station/EVENT with the same JSON, between "online" and "offline"; the status a
// subscriber reads after the run is "offline".
TEST(Mqtt, TheDemosEventsArriveAsTheJsonFileHasThem) {
    Broker broker;
    ASSERT_TRUE(broker.up()) << broker.why;
    std::string dir = temp_dir();
    RunResult run = run_mthell({"--demo", "--display", "headless", "--dial", "14079000", "--mqtt",
                                broker.url(), "--json", "j.jsonl", "--trace", "t.txt"},
                               dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(broker.got_stop()) << read_file(broker.subscriber.dir + "/out.txt");
    std::vector<std::string> expected = as_published(dir + "/j.jsonl", "test/station");
    ASSERT_GE(expected.size(), 6u); // start, lines, the picture, stop
    EXPECT_EQ(events_received(broker.subscriber, "test/station"), expected);
    std::vector<std::string> all = nonempty_lines(read_file(broker.subscriber.dir + "/out.txt"));
    auto first_event = std::find(all.begin(), all.end(), expected.front());
    ASSERT_NE(first_event, all.end());
    EXPECT_NE(std::find(all.begin(), first_event, "test/station/status online"), first_event);
    EXPECT_EQ(all.back(), "test/station/status offline");
    EXPECT_EQ(retained_status(broker.port, "test/station"), "offline\n");
    std::string trace = read_file(dir + "/t.txt");
    EXPECT_NE(trace.find(" mqtt-connected 127.0.0.1:" + std::to_string(broker.port)),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("mqtt-lost"), std::string::npos) << trace;
}

// No broker at all and a queue of three: the first three events wait, the rest are dropped:
// said once, traced, and the run ends with status 4 saying what was not delivered.
TEST(Mqtt, AQueueThatOverflowsIsCountedSaidAndEndsTheRunWithStatusFour) {
    std::string dir = temp_dir();
    int nobody = free_tcp_port();
    RunResult run = run_mthell({"--demo", "--display", "headless", "--mqtt",
                                "mqtt://127.0.0.1:" + std::to_string(nobody) + "/test/station",
                                "--mqtt-queue", "3", "--json", "j.jsonl", "--trace", "t.txt"},
                               dir);
    EXPECT_EQ(run.status, 4) << run.err;
    std::size_t events = nonempty_lines(read_file(dir + "/j.jsonl")).size();
    ASSERT_GT(events, 4u);
    std::string where = "the broker at 127.0.0.1:" + std::to_string(nobody);
    EXPECT_EQ(occurrences(run.err, where +
                                       " does not answer: Connection refused; events wait, up to "
                                       "3, and go out when it answers\n"),
              1u)
        << run.err;
    EXPECT_EQ(occurrences(run.err, "mthell: --mqtt: the queue of 3 events for " + where +
                                       " is full; the events that do not fit are dropped"),
              1u)
        << run.err;
    EXPECT_EQ(occurrences(run.err, "mthell: --mqtt: 3 events were not delivered to " + where), 1u)
        << run.err;
    EXPECT_EQ(occurrences(run.err, "mthell: --mqtt"), 3u) << run.err;
    std::string trace = read_file(dir + "/t.txt");
    EXPECT_EQ(occurrences(trace, " mqtt-lost Connection refused\n"), 1u) << trace;
    EXPECT_EQ(occurrences(trace, " mqtt-dropped " + std::to_string(events - 3) + "\n"), 1u)
        << trace;
    EXPECT_EQ(occurrences(trace, " mqtt-undelivered 3\n"), 1u) << trace;
    EXPECT_NE(trace.find("exit 4"), std::string::npos) << trace;
}

// A peer on the broker's port that is no broker: one that takes the connection and says
// nothing, one that answers with bytes that are not MQTT, one that closes at once. The
// station runs its course, says what was not delivered, and its exit waits no longer than
// the sink allows itself (4 s, and 2 more for a name lookup).
TEST(Mqtt, APeerThatIsNoBrokerCostsTheEventsSaidAndNoHang) {
    enum class Peer { silent, junk, closes };
    for (Peer peer : {Peer::silent, Peer::junk, Peer::closes}) {
        SCOPED_TRACE(int(peer));
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 8), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length), 0);
        int port = ntohs(a.sin_port);
        std::atomic<bool> done{false};
        std::thread server([&] {
            std::vector<int> open;
            while (!done) {
                pollfd p{listener, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                int c = accept(listener, nullptr, nullptr);
                if (c < 0) continue;
                if (peer == Peer::junk) {
                    const char junk[] = "HTTP/1.1 400 Bad Request\r\n\r\n\xff\xff\xff\xff";
                    (void)!write(c, junk, sizeof junk);
                }
                if (peer == Peer::closes)
                    close(c);
                else
                    open.push_back(c);
            }
            for (int c : open)
                close(c);
        });
        std::string dir = temp_dir();
        auto started = std::chrono::steady_clock::now();
        RunResult run = run_mthell({"--demo", "--display", "headless", "--mqtt",
                                    "mqtt://127.0.0.1:" + std::to_string(port) + "/test/station"},
                                   dir);
        double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        done = true;
        server.join();
        close(listener);
        EXPECT_EQ(run.status, 4) << run.err;
        EXPECT_LT(took, 30) << "the exit waited on the peer";
        EXPECT_EQ(occurrences(run.err, "events were not delivered to the broker at 127.0.0.1:" +
                                           std::to_string(port)),
                  1u)
            << run.err;
        EXPECT_LE(occurrences(run.err, "mthell: --mqtt"), 2u)
            << "more than one warning: " << run.err;
    }
}

// The password from MTHELL_MQTT_PASSWORD against a broker with a password file: the right
// one lets the events through; a wrong one, or none, is said plainly, the events are not
// delivered and the run ends with status 4. No password is written on standard error or in
// the trace.
TEST(Mqtt, ThePasswordComesFromTheEnvironment) {
    std::string passwords = temp_dir() + "/passwords";
    int status;
    run_command("mosquitto_passwd -c -b " + passwords + " station R1ght-pass-7 && " +
                    "mosquitto_passwd -b " + passwords + " reader Re4der-pass",
                {}, status);
    ASSERT_EQ(status, 0);
    Broker broker("allow_anonymous false\npassword_file " + passwords + "\n",
                  {"-u", "reader", "-P", "Re4der-pass"});
    ASSERT_TRUE(broker.up()) << broker.why;
    struct Case {
        const char *name, *password; // nullptr: the variable is not set
        int status;
        const char *said;
    } cases[] = {
        {"right", "R1ght-pass-7", 0, nullptr},
        {"wrong", "Wr0ng-pass-3", 4, "refuses the login as station: not authorised"},
        {"none", nullptr, 4, "refuses the login as station: not authorised"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = temp_dir();
        Child run = spawn_mthell(
            {"--demo", "--display", "headless", "--mqtt", broker.url("station"), "--json",
             "j.jsonl", "--trace", "t.txt"},
            dir, {std::string("MTHELL_MQTT_PASSWORD=") + (c.password ? c.password : "")});
        EXPECT_EQ(wait_child(run, 60), c.status);
        std::string err = read_file(dir + "/err.txt"), trace = read_file(dir + "/t.txt");
        for (const char *secret : {"R1ght-pass-7", "Wr0ng-pass-3"}) {
            EXPECT_EQ(err.find(secret), std::string::npos) << err;
            EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
        }
        if (!c.said) {
            EXPECT_TRUE(broker.got_stop()) << err;
            EXPECT_EQ(events_received(broker.subscriber, "test/station"),
                      as_published(dir + "/j.jsonl", "test/station"));
            EXPECT_EQ(occurrences(err, "mthell: --mqtt"), 0u) << err;
            continue;
        }
        EXPECT_EQ(occurrences(err, "mthell: --mqtt: the broker at 127.0.0.1:" +
                                       std::to_string(broker.port) + " " + c.said),
                  1u)
            << err;
        EXPECT_NE(err.find("events were not delivered"), std::string::npos) << err;
        EXPECT_NE(trace.find(" mqtt-lost login refused: not authorised"), std::string::npos)
            << trace;
    }
}

namespace {

// A key script on the waterfall with a picture every `every` seconds, then a hold: each
// picture is an event at a time the test knows.
std::string pictures_script(int pictures, const char *every) {
    std::string script = "line 2\n";
    for (int i = 0; i < pictures; ++i)
        script += std::string("wait ") + every + "\nkey F10\n";
    return script + "hold\n";
}

Child spawn_station(const std::string &dir, int pictures, const char *every,
                    std::vector<std::string> extra) {
    write_file(dir + "/DEFAULT.TXT", host::demo_station_settings());
    write_file(dir + "/keys.txt", pictures_script(pictures, every));
    std::vector<std::string> args = {"--display", "headless", "--keys",  "keys.txt",
                                     "--rx",      "demo",     "--tx",    "none",
                                     "--json",    "j.jsonl",  "--trace", "trace.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    return spawn_mthell(args, dir);
}

bool wait_for_lines(const std::string &path, std::size_t lines, double seconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (nonempty_lines(read_file(path)).size() < lines) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The broker's persistence keeps the subscriber's session (and what is queued for it)
// while the broker is away.
const char *persistent = "persistence true\npersistence_location DIR/\n";

} // namespace

// On the real clock: the broker stopped for 10 s in the middle of a run and started again
// at the same port. One warning and one line when it answers; every event of the run's
// JSON file arrives, in order (a few twice at most).
TEST(Unattended, MqttBrokerAwayForTenSecondsLosesNoEvent) {
    Broker broker(persistent, {}, {"-c", "-i", "mthell-test-away"});
    ASSERT_TRUE(broker.up()) << broker.why;
    std::string dir = temp_dir();
    Child run = spawn_station(dir, 12, "2", {"--mqtt", broker.url()});
    std::string trace = dir + "/trace.txt", json = dir + "/j.jsonl";
    ASSERT_TRUE(wait_for_text(trace, "mqtt-connected", 30)) << read_file(dir + "/err.txt");
    ASSERT_TRUE(wait_for_lines(json, 3, 30)); // start and two pictures
    broker.stop();
    EXPECT_TRUE(wait_for_text(trace, "mqtt-lost", 10)) << read_file(trace);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    ASSERT_TRUE(broker.start_again()) << broker.why;
    EXPECT_TRUE(wait_for_text(trace, "mqtt-back", 45)) << read_file(trace);
    EXPECT_EQ(retained_status(broker.port, "test/station"), "online\n");
    EXPECT_TRUE(wait_for_lines(json, 13, 60)); // all twelve pictures
    kill(run.pid, SIGTERM);
    EXPECT_EQ(wait_child(run, 30), 0);
    EXPECT_TRUE(broker.got_stop(30));
    std::vector<std::string> expected = as_published(json, "test/station");
    std::vector<std::string> got = events_received(broker.subscriber, "test/station");
    EXPECT_TRUE(arrived_in_order(expected, got));
    EXPECT_LE(got.size(), expected.size() + 5);
    std::string err = read_file(dir + "/err.txt");
    std::string where = "mthell: --mqtt: the broker at 127.0.0.1:" + std::to_string(broker.port);
    EXPECT_EQ(occurrences(err, where + " went away: the connection was closed; events wait, up to "
                                       "10000, and go out when it answers\n"),
              1u)
        << err;
    EXPECT_EQ(occurrences(err, where + " answers; "), 1u) << err;
    EXPECT_EQ(occurrences(err, "mthell: "), 2u) << err;
    EXPECT_EQ(retained_status(broker.port, "test/station"), "offline\n");
}

// On the real clock, a broker away at the start and a queue of three: the events that do
// not fit are dropped (said once, traced, status 4), and the three that waited go out, in
// order, when the broker answers; what comes after them goes out as it is made.
TEST(Unattended, MqttQueuedEventsGoOutWhenTheBrokerAnswersLate) {
    Broker broker(persistent, {}, {"-c", "-i", "mthell-test-late"});
    ASSERT_TRUE(broker.up()) << broker.why;
    broker.stop(); // the subscriber's session is kept for the broker's return
    std::string dir = temp_dir();
    Child run = spawn_station(dir, 5, "0.5", {"--mqtt", broker.url(), "--mqtt-queue", "3"});
    std::string trace = dir + "/trace.txt", json = dir + "/j.jsonl";
    EXPECT_TRUE(wait_for_text(trace, "mqtt-lost", 30)) << read_file(dir + "/err.txt");
    ASSERT_TRUE(wait_for_lines(json, 6, 30)); // start and five pictures
    ASSERT_TRUE(broker.start_again()) << broker.why;
    EXPECT_TRUE(wait_for_text(trace, "mqtt-back 3", 45)) << read_file(trace);
    EXPECT_EQ(retained_status(broker.port, "test/station"), "online\n");
    kill(run.pid, SIGTERM);
    EXPECT_EQ(wait_child(run, 30), 4);
    EXPECT_TRUE(broker.got_stop(30));
    std::vector<std::string> made = as_published(json, "test/station");
    ASSERT_GE(made.size(), 7u);
    // The three that waited, then every event made once the queue had room again (the stop,
    // and on a slow machine perhaps a line ended since), in order.
    std::vector<std::string> got = events_received(broker.subscriber, "test/station");
    ASSERT_GE(got.size(), 4u);
    ASSERT_LT(got.size(), made.size());
    std::size_t after = got.size() - 3;
    std::vector<std::string> expected(made.begin(), made.begin() + 3);
    expected.insert(expected.end(), made.end() - long(after), made.end());
    EXPECT_EQ(got, expected);
    std::string err = read_file(dir + "/err.txt");
    EXPECT_EQ(occurrences(err, "is full; the events that do not fit are dropped"), 1u) << err;
    EXPECT_EQ(occurrences(err, " does not answer: "), 1u) << err;
    EXPECT_EQ(occurrences(err, " answers; 3 events waiting go out"), 1u) << err;
    EXPECT_NE(
        read_file(trace).find(" mqtt-dropped " + std::to_string(made.size() - got.size()) + "\n"),
        std::string::npos)
        << read_file(trace);
}
