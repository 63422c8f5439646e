// Capture from streams as SDR programs hand their audio on: raw samples or a sound stream
// on standard input, a named pipe, UDP datagrams; and the command lines that must be
// refused before anything is read or written.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/host/audio/sample_stream.h"
#include "platform/host/audio/stream_capture.h"
#include "receive_support.h"
#include "support.h"

using namespace receive_support;
using testing_support::Child;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::run_mthell;
using testing_support::run_script;
using testing_support::spawn_mthell;
using testing_support::temp_dir;
using testing_support::wait_child;
using testing_support::write_file;

namespace {

constexpr double binhz = 5000.0 / 512;
constexpr double line_seconds = 256.0 / 5000; // 512 samples, half of them new
constexpr int margin = 3;
const char *sent = "CQ DE G4XYZ K";

// The waterfall until the input has ended, F10, Esc, exit.
const char *receive_script = "line 2\nwait rx-end\nkey F10\nkey Esc\nline 7\n";

std::vector<std::string> headless(std::vector<std::string> args) {
    args.insert(args.begin(), {"--display", "headless", "--keys", "keys.txt"});
    return args;
}

std::string sox(const std::string &args) {
    int status = 0;
    std::string out = run_command("sox " + args, {}, status);
    EXPECT_EQ(status, 0) << "sox " << args;
    return out;
}

// The program's own MT-Hell transmission, made once: at 11025 Hz as it was sent, and at
// 48 kHz as an SDR program would hand it on, as raw samples and as sound files; and the
// picture the waterfall leaves from the 48 kHz WAV file.
class StreamInput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(temp_dir());
        const std::string &d = *dir_;
        write_file(d + "/DEFAULT.TXT", Settings().text());
        auto tx = run_script(d, "line 5\ntext cq de g4xyz k\nwait 14\nkey Esc\nline 7\n",
                             {"--tx", "sent.wav"});
        ASSERT_EQ(tx.status, 0) << tx.err;
        sox(d + "/sent.wav -r 48000 " + d + "/sent48.wav");
        sox(d + "/sent48.wav -t raw -e signed -b 16 -L " + d + "/sent48.raw");
        sox(d + "/sent48.wav -c 2 -t raw -e signed -b 16 -L " + d + "/sent48x2.raw");
        sox(d + "/sent48.wav " + d + "/sent48.flac");
        sox(d + "/sent48.wav " + d + "/sent48.au");
        std::string run = temp_dir();
        auto rx = receive(run, {"--rx", d + "/sent48.wav"});
        ASSERT_EQ(rx.status, 0) << rx.err;
        picture_ = new std::string(read_file(run + "/FS0.PIX"));
    }

    static testing_support::RunResult receive(const std::string &dir, std::vector<std::string> args,
                                              const std::string &stdin_bytes = "",
                                              const char *script = receive_script) {
        write_file(dir + "/DEFAULT.TXT", reading_settings().text());
        write_file(dir + "/keys.txt", script);
        args.insert(args.end(), {"--clock", "virtual"});
        return run_mthell(headless(args), dir, stdin_bytes);
    }

    static std::string file(const char *name) { return read_file(*dir_ + "/" + name); }

    static std::string *dir_, *picture_;
};
std::string *StreamInput::dir_, *StreamInput::picture_;

TEST_F(StreamInput, TheReferencePictureReadsAsSent) {
    Screen pic = unpack_pix(*picture_);
    ASSERT_FALSE(pic.empty());
    EXPECT_EQ(mthell_reading::read_with_font(pic, binhz, line_seconds, margin), sent);
}

struct PipedCase {
    const char *name;
    std::vector<std::string> args; // after --rx
    const char *stdin_file;        // fed on standard input, or nullptr
};

class PipedInput : public StreamInput, public ::testing::WithParamInterface<PipedCase> {};

// Every way of handing over the same 48 kHz samples paints the same waterfall as the WAV
// file, pixel for pixel.
TEST_P(PipedInput, PaintsWhatTheFilePaints) {
    const PipedCase &c = GetParam();
    std::vector<std::string> args = {"--rx"};
    for (const std::string &a : c.args)
        args.push_back(a.find("@/") == 0 ? *dir_ + a.substr(1) : a);
    std::string run = temp_dir();
    auto rx = receive(run, args, c.stdin_file ? file(c.stdin_file) : "");
    ASSERT_EQ(rx.status, 0) << rx.err;
    EXPECT_EQ(rx.err, "");
    EXPECT_TRUE(read_file(run + "/FS0.PIX") == *picture_) << "the picture differs from the file's";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PipedInput,
    ::testing::Values(PipedCase{"RawOnStandardInput", {"-", "--rx-rate", "48000"}, "sent48.raw"},
                      PipedCase{"RawStereoMixed", {"-", "--rx-rate", "48000:2"}, "sent48x2.raw"},
                      PipedCase{"WavStream", {"-"}, "sent48.wav"},
                      PipedCase{"FlacStream", {"-"}, "sent48.flac"},
                      PipedCase{"AuStream", {"-"}, "sent48.au"},
                      PipedCase{"RawFile", {"@/sent48.raw", "--rx-rate", "48000"}, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// A named pipe opens at once; its writer may come later, and its leaving ends the input.
TEST_F(StreamInput, NamedPipeWaitsForItsWriter) {
    std::string run = temp_dir();
    std::string fifo = run + "/sdr.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        int fd = open(fifo.c_str(), O_WRONLY);
        std::string bytes = file("sent48.raw");
        for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
            ssize_t n =
                write(fd, bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at));
            if (n <= 0) break;
            at += std::size_t(n);
        }
        if (fd >= 0) close(fd);
    });
    auto rx = receive(run, {"--rx", fifo, "--rx-rate", "48000"});
    writer.join();
    ASSERT_EQ(rx.status, 0) << rx.err;
    EXPECT_TRUE(read_file(run + "/FS0.PIX") == *picture_);
}

// ---- the streams themselves

int udp_port(int socket) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(socket, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// A port nobody listens on now.
int free_udp_port() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    int port = udp_port(s);
    close(s);
    return port;
}

void send_udp(int port, const std::string &bytes) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    close(s);
}

std::string le16(std::initializer_list<int> samples) {
    std::string b;
    for (int v : samples) {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
    }
    return b;
}

std::vector<int> read_all(host::SampleStream &s, int timeout_ms = 2000) {
    std::vector<int> got;
    std::int16_t buf[64];
    for (;;) {
        auto c = s.read(buf, 64, timeout_ms);
        if (c.status != host::SampleStream::Status::data) return got;
        got.insert(got.end(), buf, buf + c.samples);
        timeout_ms = 1000; // generous: a writer on a busy machine may pause
    }
}

// Datagrams are cut to whole frames: an odd byte, or a partial frame, is dropped with its
// datagram and never shifts the samples after it.
TEST(UdpInput, DatagramsAreCutToWholeFrames) {
    struct Case {
        int channels;
        std::vector<std::string> datagrams;
        std::vector<int> samples;
    } cases[] = {
        {1, {le16({100, -200}) + "\x7F", le16({300})}, {100, -200, 300}},
        {2, {le16({100, 300, 7}), le16({-1000, 1000})}, {200, 0}},
        {1, {"\x01", le16({-32768, 32767})}, {-32768, 32767}},
    };
    for (const Case &c : cases) {
        int port = free_udp_port();
        std::string error;
        auto s =
            host::open_udp("udp:127.0.0.1:" + std::to_string(port), {48000, c.channels}, error);
        ASSERT_TRUE(s) << error;
        for (const std::string &d : c.datagrams)
            send_udp(port, d);
        EXPECT_EQ(read_all(*s), c.samples) << c.channels << " channels";
    }
}

TEST(UdpInput, RefusedSpecs) {
    for (const char *spec :
         {"udp:", "udp:0", "udp:70000", "udp:host:", "udp:[::1]7355", "udp:12ab"}) {
        std::string error;
        EXPECT_FALSE(host::open_udp(spec, {}, error)) << spec;
        EXPECT_NE(error.find("udp:PORT"), std::string::npos) << spec << ": " << error;
    }
}

TEST(RawFormat, RateAndChannels) {
    struct Case {
        const char *text;
        bool ok;
        int rate, channels;
    } cases[] = {{"48000", true, 48000, 1}, {"12000:2", true, 12000, 2}, {"8000:1", true, 8000, 1},
                 {"0", false, 0, 0},        {"48k", false, 0, 0},        {"48000:", false, 0, 0},
                 {"48000:0", false, 0, 0},  {"999", false, 0, 0},        {"-48000", false, 0, 0}};
    for (const Case &c : cases) {
        host::RawFormat f;
        std::string error;
        EXPECT_EQ(host::parse_raw_format(c.text, f, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(f.rate * 100 + f.channels, c.rate * 100 + c.channels) << c.text;
        } else {
            EXPECT_NE(error.find("--rx-rate"), std::string::npos);
        }
    }
}

// A named pipe read on: a frame split between two writes is joined, and a writer that
// leaves is followed by the next one.
TEST(PipeInput, SplitFramesAndTheNextWriter) {
    std::string dir = temp_dir(), fifo = dir + "/p";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    auto s = host::open_pipe(fifo, {48000, 1}, true, error);
    ASSERT_TRUE(s) << error;
    std::int16_t buf[16];
    EXPECT_EQ(s->read(buf, 16, 100).status, host::SampleStream::Status::idle); // no writer yet
    auto write_all = [&](const std::vector<std::string> &parts) {
        int fd = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (const std::string &p : parts) {
            ASSERT_EQ(write(fd, p.data(), p.size()), ssize_t(p.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        close(fd);
    };
    std::string three = le16({1, 2, 3});
    std::thread first(write_all, std::vector<std::string>{three.substr(0, 3), three.substr(3)});
    EXPECT_EQ(read_all(*s), (std::vector<int>{1, 2, 3}));
    first.join();
    std::thread second(write_all, std::vector<std::string>{le16({-4})});
    EXPECT_EQ(read_all(*s), (std::vector<int>{-4}));
    second.join();
}

// A live input read on the virtual clock waits for its first samples, however long that is:
// time stands still meanwhile, and no silence is made in front of them. The wait is said
// once, after the first 10 s without anything.
TEST(PulledInput, AnInputThatHasGivenNothingIsWaitedFor) {
    class Late : public host::SampleStream {
      public:
        std::vector<int> timeouts;
        Chunk read(std::int16_t *out, std::size_t max, int timeout_ms) override {
            timeouts.push_back(timeout_ms);
            if (timeouts.size() == 1) return {Status::idle, 0, 0}; // 10 s without a writer
            std::fill(out, out + max, std::int16_t(1000));
            return {Status::data, max, 5000};
        }
        bool live() const override { return true; }
        const std::string &name() const override { return name_; }
        std::string name_ = "sdr.fifo";
    };
    auto stream = std::make_unique<Late>();
    Late *late = stream.get();
    auto capture = host::pulled_capture(std::move(stream));
    capture->start(5000);
    std::vector<std::int16_t> got(256, 0);
    ::testing::internal::CaptureStderr();
    capture->read(got.data(), got.size());
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(got.begin(), got.end(), 1000), long(got.size())) << "silence was made";
    EXPECT_EQ(late->timeouts, (std::vector<int>{host::stream_quiet_ms, -1}));
    EXPECT_NE(said.find("nothing has come on sdr.fifo for 10 s: the run waits for it"),
              std::string::npos)
        << said;
    EXPECT_FALSE(capture->ended());
}

// Every wait for input also waits for a stop signal: TERM while the input gives nothing
// ends the run in order at once (status 0), whichever way the input comes and whether or
// not anything has come yet.
TEST(StreamStop, TermWhileTheInputGivesNothingEndsTheRun) {
    std::string wav_start = sox("-n -r 48000 -c 1 -b 16 -t wav - trim 0 0.1").substr(0, 30);
    std::string samples(9600, '\0'); // 0.1 s at 48 kHz
    int port = free_udp_port();
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool on_stdin;     // else the input is a named pipe without a writer, or UDP
        std::string first; // written to standard input before the run starts
    } cases[] = {
        {"HeaderToCome", {"--rx", "-"}, true, ""},
        {"HeaderCutShort", {"--rx", "-"}, true, wav_start},
        {"RawToCome", {"--rx", "-", "--rx-rate", "48000"}, true, ""},
        {"RawPaused", {"--rx", "-", "--rx-rate", "48000"}, true, samples},
        {"NamedPipeRaw", {"--rx", "sdr.fifo", "--rx-rate", "48000"}, false, ""},
        {"NamedPipeHeader", {"--rx", "sdr.fifo"}, false, ""},
        {"Udp", {"--rx", "udp:" + std::to_string(port)}, false, ""},
    };
    struct Run {
        Child child;
        int writer = -1;
    };
    std::vector<Run> runs;
    for (const Case &c : cases) {
        std::string dir = temp_dir();
        write_file(dir + "/DEFAULT.TXT", reading_settings().text());
        write_file(dir + "/keys.txt", "line 2\nwait graphics\nhold\n");
        ASSERT_EQ(mkfifo((dir + "/sdr.fifo").c_str(), 0600), 0);
        Run run;
        if (c.on_stdin) { // the test holds the writer's end open, and gives nothing more
            run.writer = open((dir + "/sdr.fifo").c_str(), O_RDWR);
            ASSERT_EQ(write(run.writer, c.first.data(), c.first.size()), ssize_t(c.first.size()));
        }
        std::vector<std::string> args = {"--display", "headless", "--clock", "virtual",
                                         "--keys",    "keys.txt", "--trace", "trace.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run.child = spawn_mthell(args, dir, {}, c.on_stdin ? dir + "/sdr.fifo" : "");
        runs.push_back(run);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    for (Run &run : runs)
        kill(run.child.pid, SIGTERM);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run &run = runs[i];
        std::string dir = run.child.dir;
        int status = wait_child(run.child, 5);
        if (status < 0) testing_support::stop_child(run.child);
        if (run.writer >= 0) close(run.writer);
        EXPECT_EQ(status, 0) << cases[i].name << ": " << read_file(dir + "/err.txt");
        std::string trace = read_file(dir + "/trace.txt");
        EXPECT_NE(trace.find("signal TERM"), std::string::npos) << cases[i].name << "\n" << trace;
        EXPECT_EQ(trace.find("rx-end"), std::string::npos) << cases[i].name << "\n" << trace;
        EXPECT_EQ(read_file(dir + "/err.txt"), "") << cases[i].name;
    }
}

// The port is the run's alone: a port another program (or another run) receives on is
// refused, not shared with it.
TEST(UdpInput, APortInUseIsRefused) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", reading_settings().text());
    write_file(dir + "/keys.txt", "line 2\nwait graphics\nhold\n");
    int port = free_udp_port();
    std::string spec = "udp:" + std::to_string(port);
    std::vector<std::string> args = {"--display", "headless", "--clock", "virtual",
                                     "--keys",    "keys.txt", "--rx",    spec};
    std::vector<std::string> traced = args;
    traced.insert(traced.end(), {"--trace", "trace.txt"});
    Child first = spawn_mthell(traced, dir);
    // The first run has listened since its start once its waterfall runs.
    for (int i = 0;
         i < 200 && read_file(dir + "/trace.txt").find("graphics-on") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto second = run_mthell(args, dir);
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_NE(second.err.find("cannot listen on udp:127.0.0.1:" + std::to_string(port) +
                              ": Address already in use (another program receives on it)"),
              std::string::npos)
        << second.err;
    // Nor is it shared with a program that asked to share it.
    int other = socket(AF_INET, SOCK_DGRAM, 0), one = 1;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(bind(other, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    close(other);
    kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_child(first, 5), 0) << read_file(dir + "/err.txt");
    testing_support::stop_child(first);
}

// ---- refused before anything is read or written

TEST(StreamCommandLine, RefusedWithTheReason) {
    std::string dir = temp_dir();
    write_file(dir + "/in.wav", "");
    ASSERT_TRUE(write_wav(dir + "/in.wav", 5000, tone(5000, 0.5, 1000, 8000)));
    std::string input = read_file(dir + "/in.wav");
    ASSERT_EQ(symlink((dir + "/in.wav").c_str(), (dir + "/link.wav").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        const char *stdin_text;
        const char *says;
    } cases[] = {
        {{"--rx", "in.wav", "--tx", "../" + dir.substr(dir.rfind('/') + 1) + "/./in.wav"},
         "",
         "is the file --rx reads"},
        {{"--rx", "link.wav", "--record", dir + "/in.wav"}, "", "is the file --rx reads"},
        {{"--rx", "in.wav", "--tx", "out.wav", "--record", "./out.wav"}, "", "the same file"},
        {{"--rx", "device", "--rx-rate", "48000"}, "", "--rx-rate describes raw samples"},
        {{"--rx", "demo", "--rx-rate", "48000"}, "", "--rx-rate describes raw samples"},
        {{"--rx", "-", "--rx-rate", "48 kHz"}, "", "--rx-rate must be RATE"},
        {{"--rx", "udp:99999"}, "", "udp:PORT"},
        {{"--rx", "-"}, "hello, not a sound\n", "not a sound stream"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--display", "headless", "--clock",
                                         "virtual",   "--keys",   dir + "/none.txt"};
        write_file(dir + "/none.txt", "line 7\n");
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = run_mthell(args, dir, c.stdin_text);
        EXPECT_EQ(run.status, 2) << c.says << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(read_file(dir + "/in.wav") == input) << c.says;
        EXPECT_FALSE(testing_support::file_exists(dir + "/out.wav")) << c.says;
    }
    // Standard input closed: refused, and no file the run opens is read in its place.
    for (const char *rx : {"--rx - --keys none.txt", "--rx in.wav --keys -"}) {
        int status = 0;
        std::string err =
            run_command("cd " + dir + " && " + MTHELL_BINARY +
                            " --display headless --clock virtual --trace t.txt " + rx + " <&- 2>&1",
                        {}, status);
        EXPECT_EQ(status, 2) << rx << ": " << err;
        EXPECT_NE(err.find(std::string("mthell: ") + (rx[5] == '-' ? "--rx" : "--keys") +
                           " -: standard input is closed"),
                  std::string::npos)
            << err;
    }
    // Standard input cannot carry both the key script and the samples.
    auto both = run_mthell({"--display", "headless", "--keys", "-", "--rx", "-"}, dir, "line 7\n");
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("both read standard input"), std::string::npos) << both.err;
}

// ---- the real clock: datagrams sent at their pace from here

// Sends samples as an SDR program does: 1024 samples a datagram, at 48000 per second, with
// an optional pause.
void pace_udp(int port, const std::string &raw, double pause_at_s = -1, double pause_s = 0) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr std::size_t datagram = 2048;
    auto t0 = std::chrono::steady_clock::now();
    double paused = 0;
    for (std::size_t at = 0; at < raw.size(); at += datagram) {
        double t = double(at / 2) / 48000;
        if (pause_at_s >= 0 && paused == 0 && t >= pause_at_s) paused = pause_s;
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(long((t + paused) * 1e6)));
        sendto(s, raw.data() + at, std::min(datagram, raw.size() - at), 0,
               reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    close(s);
}

// The trace's events of one kind, by time.
std::vector<double> events(const std::string &trace, const std::string &name) {
    std::vector<double> at;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        double t;
        std::string event;
        if (l >> t >> event && event == name) at.push_back(t);
    }
    return at;
}

// Starts a headless real-clock run on udp:PORT and waits until the card captures.
testing_support::Child start_udp_run(const std::string &dir, int port, const std::string &script) {
    write_file(dir + "/DEFAULT.TXT", reading_settings().text());
    write_file(dir + "/keys.txt", script);
    auto child =
        testing_support::spawn_mthell(headless({"--rx", "udp:" + std::to_string(port), "--tx",
                                                "out.wav", "--trace", "trace.txt"}),
                                      dir);
    for (int i = 0;
         i < 500 && read_file(dir + "/trace.txt").find("capture-start") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return child;
}

class LiveStream : public StreamInput {};

TEST_F(LiveStream, UdpOnTheRealClockIsLegible) {
    std::string run = temp_dir();
    int port = free_udp_port();
    auto child = start_udp_run(run, port, "line 2\nwait 19\nkey F10\nkey Esc\nline 7\n");
    pace_udp(port, file("sent48.raw"));
    int status = testing_support::wait_child(child, 60);
    if (status < 0) testing_support::stop_child(child);
    ASSERT_EQ(status, 0) << read_file(run + "/err.txt");
    Screen pic = unpack_pix(read_file(run + "/FS0.PIX"));
    ASSERT_FALSE(pic.empty());
    EXPECT_EQ(mthell_reading::read_with_font(pic, binhz, line_seconds, margin), sent);
    // The stream ran without a gap until the sender stopped.
    std::string trace = read_file(run + "/trace.txt");
    std::vector<double> stalls = events(trace, "rx-stall");
    std::vector<double> start = events(trace, "capture-start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_LE(stalls.size(), 1u) << trace;
    if (!stalls.empty()) {
        EXPECT_GT(stalls[0] - start[0], 14.0) << trace;
    }
}

TEST_F(LiveStream, PauseIsAStallThenAResume) {
    std::string run = temp_dir();
    int port = free_udp_port();
    auto child = start_udp_run(run, port, "line 2\nwait 12\nkey Esc\nline 7\n");
    pace_udp(port, file("sent48.raw").substr(0, 48000 * 2 * 8), 3.0, 2.0);
    int status = testing_support::wait_child(child, 60);
    if (status < 0) testing_support::stop_child(child);
    ASSERT_EQ(status, 0) << read_file(run + "/err.txt");
    std::string trace = read_file(run + "/trace.txt");
    std::vector<double> stalls = events(trace, "rx-stall"), resumes = events(trace, "rx-resume");
    ASSERT_GE(stalls.size(), 1u) << trace;
    ASSERT_GE(resumes.size(), 1u) << trace;
    EXPECT_LT(stalls[0], resumes[0]);
    EXPECT_NEAR(resumes[0] - stalls[0], 2.0, 1.0) << trace;
    std::string err = read_file(run + "/err.txt");
    EXPECT_NE(err.find("stalled"), std::string::npos) << err;
    EXPECT_EQ(err.find("stalled"), err.rfind("stalled")) << "one warning: " << err;
}

// Standard input on the real clock ends the capture when it ends: silence and rx-end, so a
// script can wait for it, even when it ended before the waterfall began.
TEST_F(LiveStream, StandardInputEndsWithRxEnd) {
    std::string run = temp_dir();
    write_file(run + "/DEFAULT.TXT", reading_settings().text());
    write_file(run + "/keys.txt", "line 2\nwait rx-end\nkey Esc\nline 7\n");
    auto rx = run_mthell(
        headless({"--rx", "-", "--rx-rate", "48000", "--tx", "out.wav", "--trace", "trace.txt"}),
        run, file("sent48.raw"), 60);
    ASSERT_EQ(rx.status, 0) << rx.err;
    EXPECT_NE(rx.err.find("standard input has ended"), std::string::npos) << rx.err;
    EXPECT_EQ(events(read_file(run + "/trace.txt"), "rx-end").size(), 1u);
}

// Datagrams sent faster than real time: the excess is dropped at once, with one warning
// and rx-overrun in the trace, and the queue in front of the card stays bounded.
TEST_F(LiveStream, UdpFasterThanRealTimeIsDroppedAndSaid) {
    std::string run = temp_dir();
    int port = free_udp_port();
    auto child = start_udp_run(run, port, "line 2\nwait 5\nkey Esc\nline 7\n");
    std::string burst = file("sent48.raw").substr(0, 48000 * 2 * 2);
    for (std::size_t at = 0; at < burst.size(); at += 2048) {
        send_udp(port, burst.substr(at, 2048));
        if (at % (2048 * 16) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int status = testing_support::wait_child(child, 60);
    if (status < 0) testing_support::stop_child(child);
    ASSERT_EQ(status, 0) << read_file(run + "/err.txt");
    std::string err = read_file(run + "/err.txt");
    EXPECT_NE(err.find("comes faster than real time"), std::string::npos) << err;
    EXPECT_EQ(err.find("faster"), err.rfind("faster")) << "one warning: " << err;
    EXPECT_FALSE(events(read_file(run + "/trace.txt"), "rx-overrun").empty());
}

} // namespace
