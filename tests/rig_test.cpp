// The rig: --rig through hamlib against its own rigctld daemon (the dummy rig, started by
// the test on a free port), --dial for a station without CAT, --ptt rig's refusals, and
// --tx none for a receive-only station. Push-to-talk on a sound server is in device_test,
// the dial in the window's title in window_test, in the pictures in station_pictures_test.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sndfile.h>
#include <thread>

#include "platform/host/rig/dial.h"
#include "platform/host/rig/rig_spec.h"
#include "support.h"

using testing_support::Child;
using testing_support::occurrences;
using testing_support::read_file;
using testing_support::rigctl;
using testing_support::run_script;
using testing_support::RunResult;
using testing_support::spawn_mthell;
using testing_support::start_rigctld;
using testing_support::stop_child;
using testing_support::temp_dir;
using testing_support::wait_child;
using testing_support::wait_for_text;
using testing_support::write_file;

namespace {

using namespace host::rig;

TEST(RigSpec, ReadsTheDaemonAndTheSerialForms) {
    struct Case {
        const char *text;
        int model;
        const char *port;
        int baud;
    } cases[] = {
        {"rigctld", 2, "127.0.0.1:4532", 0},
        {"rigctld:shack.local", 2, "shack.local:4532", 0},
        {"rigctld::4600", 2, "127.0.0.1:4600", 0},
        {"rigctld:[::1]:4600", 2, "[::1]:4600", 0},
        {"2:10.0.0.5:4533", 2, "10.0.0.5:4533", 0}, // the network model by number: no baud
        {"3073:/dev/ttyUSB0:19200", 3073, "/dev/ttyUSB0", 19200},
        {"3073:/dev/ttyUSB0", 3073, "/dev/ttyUSB0", 0},
        // A by-path name has colons of its own; only a last all-digit part is a baud rate.
        {"1035:/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 1035,
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 0},
    };
    for (const Case &c : cases) {
        RigSpec spec;
        std::string error;
        ASSERT_TRUE(parse_rig_spec(c.text, spec, error)) << c.text << ": " << error;
        EXPECT_EQ(spec.model, c.model) << c.text;
        EXPECT_EQ(spec.port, c.port) << c.text;
        EXPECT_EQ(spec.baud, c.baud) << c.text;
    }
}

// The radio frequency of a tone: above the dial on the upper sideband, below it on the
// lower, and none where the mode has no sideband or the dial is unknown.
TEST(Dial, RadioFrequencyAndHowItIsShown) {
    struct Case {
        Dial dial;
        double audio_hz;
        std::optional<double> rf;
        const char *title, *comment;
    } cases[] = {
        {{true, 14079000, "USB"}, 1500, 14080500.0, "14.0790 MHz USB", "dial: 14079000 Hz USB"},
        {{true, 14079000, "PKTUSB"},
         1000,
         14080000.0,
         "14.0790 MHz PKTUSB",
         "dial: 14079000 Hz PKTUSB"},
        {{true, 7040000, "LSB"}, 1500, 7038500.0, "7.0400 MHz LSB", "dial: 7040000 Hz LSB"},
        {{true, 145000000, "FM"}, 1500, std::nullopt, "145.0000 MHz FM", "dial: 145000000 Hz FM"},
        {{true, 3580000, ""}, 1500, std::nullopt, "3.5800 MHz", "dial: 3580000 Hz"},
        {{false, 14079000, "USB"}, 1500, std::nullopt, "dial unknown", "dial: unknown"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(radio_hz(c.dial, c.audio_hz), c.rf) << c.title;
        EXPECT_EQ(title_text(c.dial), c.title);
        EXPECT_EQ(comment_text(c.dial), c.comment);
    }
}

// Each refused at start with status 2 and one line that says why; no rig is needed.
TEST(RigOptions, RefusedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        const char *said;
    } cases[] = {
        {{"--rig", "99999:/dev/ttyUSB0"}, "hamlib knows no rig model 99999"},
        // Model 3073 is a rig on a serial port.
        {{"--rig", "3073:/dev/mthell-no-such-port:19200"},
         "Unable to open /dev/mthell-no-such-port - No such file or directory"},
        {{"--rig", "rigctld::1"}, "cannot open the rig (rigctld at 127.0.0.1:1): IO error"},
        {{"--rig", "ic7300"}, "--rig: must be rigctld[:HOST[:PORT]] or MODEL:DEVICE[:BAUD]"},
        {{"--rig", "rigctld::99999"}, "the port must be a number from 1 to 65535"},
        {{"--rig", "rigctld:::1"}, "an IPv6 address is written in brackets"},
        {{"--ptt", "rig"}, "--ptt rig keys the transmitter through the rig: give --rig"},
        {{"--dial", "14.079MHz"}, "--dial: must be HZ or HZ:usb or HZ:lsb"},
        {{"--dial", "14079000:cw"}, "--dial: must be HZ or HZ:usb or HZ:lsb"},
        {{"--dial", "0"}, "--dial: must be HZ"},
        {{"--dial", "14079000", "--rig", "rigctld"}, "with --rig the rig tells its own"},
        {{"--ptt", "serial:/dev/ttyS0:rts", "--tx", "none"}, "--tx none plays nothing"},
    };
    for (const Case &c : cases) {
        RunResult r = run_script(temp_dir(), "line 7\n", c.args, 30);
        std::string line;
        for (const std::string &a : c.args)
            line += a + " ";
        EXPECT_EQ(r.status, 2) << line << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << line << r.err;
        EXPECT_EQ(occurrences(r.err, "mthell: "), 1u) << line << r.err;
        EXPECT_EQ(occurrences(r.err, "\n"), 1u) << line << r.err;
    }
}

TEST(RigOptions, ListRigsNamesTheModelsAndExits) {
    RunResult r = testing_support::run_mthell({"--list-rigs"}, temp_dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("      1  Hamlib"), std::string::npos) << r.out.substr(0, 400);
    EXPECT_NE(r.out.find("      2  Hamlib               NET rigctl"), std::string::npos);
    EXPECT_GT(occurrences(r.out, "\n"), 100u); // hamlib knows a few hundred rigs
}

class Rigctld : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        daemon_ = start_rigctld(port_, why);
        ASSERT_GT(daemon_.pid, 0) << "cannot test the rig: " << why;
    }
    void TearDown() override { stop_child(daemon_); }
    std::string rig() const { return "rigctld::" + std::to_string(port_); }
    void tune(const std::string &hz, const std::string &mode) {
        int status;
        rigctl(port_, "F " + hz, status);
        ASSERT_EQ(status, 0);
        rigctl(port_, "M " + mode + " 2400", status);
        ASSERT_EQ(status, 0);
    }

    Child daemon_;
    int port_ = 0;
};

// The rig's daemon goes away during a run and comes back, killed and started again or hung
// and woken: one warning, rig-lost and the dial unknown, then rig-back and the dial again;
// the run goes on and ends normally.
TEST_F(Rigctld, LostAndBackDuringARun) {
    struct Case {
        const char *name;
        std::function<void()> go_away, come_back;
        const char *dial_after;
    } cases[] = {
        {"killed", [this] { stop_child(daemon_); },
         [this] {
             std::string why;
             daemon_ = start_rigctld(port_, why); // at the same port
             ASSERT_GT(daemon_.pid, 0) << why;
         },
         "dial 145000000 FM"}, // where the dummy starts
        // A daemon that takes the commands and never answers: each times out.
        {"hung", [this] { kill(daemon_.pid, SIGSTOP); },
         [this] {
             kill(daemon_.pid, SIGCONT);
             tune("7040000", "LSB");
         },
         "dial 7040000 LSB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tune("14079000", "USB");
        std::string dir = temp_dir();
        write_file(dir + "/keys.txt", "line G4ABC\nline 2\nhold\n");
        Child run = spawn_mthell({"--display", "headless", "--keys", "keys.txt", "--trace",
                                  "trace.txt", "--rx", "demo", "--tx", "none", "--rig", rig()},
                                 dir);
        std::string trace = dir + "/trace.txt";
        ASSERT_TRUE(wait_for_text(trace, "capture-start", 20)) << read_file(dir + "/err.txt");
        EXPECT_NE(read_file(trace).find("dial 14079000 USB"), std::string::npos);
        c.go_away();
        EXPECT_TRUE(wait_for_text(trace, "rig-lost", 10)) << read_file(trace);
        EXPECT_TRUE(wait_for_text(trace, "dial unknown", 1)) << read_file(trace);
        c.come_back();
        EXPECT_TRUE(wait_for_text(trace, "rig-back", 15)) << read_file(trace);
        EXPECT_TRUE(wait_for_text(trace, c.dial_after, 5)) << read_file(trace);
        kill(run.pid, SIGTERM);
        EXPECT_EQ(wait_child(run, 20), 0);
        std::string err = read_file(dir + "/err.txt");
        EXPECT_EQ(occurrences(err, "does not answer"), 1u) << err;
        EXPECT_EQ(occurrences(err, "answers again"), 1u) << err;
        EXPECT_EQ(occurrences(err, "mthell: "), 2u) << err;
        EXPECT_NE(read_file(trace).find("exit 0"), std::string::npos);
    }
}

// A frequency and mode set on the rig while mthell runs: traced within 2 s, and in the
// recording begun and the picture saved after that.
TEST_F(Rigctld, DialFollowsTheRigWithinTwoSeconds) {
    tune("14079000", "USB");
    std::string dir = temp_dir();
    write_file(dir + "/keys.txt", "line G4ABC\nwait 4\nline 2\nwait 2\nkey F10\nhold\n");
    Child run =
        spawn_mthell({"--display", "headless", "--keys", "keys.txt", "--trace", "trace.txt", "--rx",
                      "demo", "--tx", "none", "--record", "rec.wav", "--rig", rig()},
                     dir);
    std::string trace = dir + "/trace.txt";
    ASSERT_TRUE(wait_for_text(trace, "rig-open", 20)) << read_file(dir + "/err.txt");
    EXPECT_NE(read_file(trace).find("dial 14079000 USB"), std::string::npos);
    tune("7040000", "LSB");
    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for_text(trace, "dial 7040000 LSB", 10)) << read_file(trace);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_LT(took, 2.0);
    ASSERT_TRUE(wait_for_text(trace, " png ", 20)) << read_file(trace);
    kill(run.pid, SIGTERM);
    EXPECT_EQ(wait_child(run, 20), 0);
    EXPECT_EQ(read_file(dir + "/err.txt"), "");
    // A PNG's text chunks are plain text in the file.
    std::string png;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".png") png = read_file(entry.path());
    EXPECT_NE(png.find("scan: bottom to top\ndial: 7040000 Hz LSB"), std::string::npos);
    SF_INFO info{};
    SNDFILE *f = sf_open((dir + "/rec.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    const char *comment = sf_get_string(f, SF_STR_COMMENT);
    EXPECT_EQ(std::string(comment ? comment : ""), "dial: 7040000 Hz LSB");
    sf_close(f);
}

// On the virtual clock the card's output goes into the file and no transmitter is keyed:
// the file is the same with the rig as without it, byte for byte.
TEST_F(Rigctld, TransmissionFileIsTheSameWithTheRig) {
    const std::string keys = "line G4ABC\nline 5\ntext CQ DE G4ABC\nwait 3\nkey Esc\nline 7\n";
    std::string plain = temp_dir(), keyed = temp_dir();
    RunResult a = run_script(plain, keys, {"--tx", "tx.wav"});
    RunResult b = run_script(keyed, keys, {"--tx", "tx.wav", "--rig", rig(), "--ptt", "rig"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    std::string wav = read_file(plain + "/tx.wav");
    EXPECT_GT(wav.size(), 20000u);
    EXPECT_EQ(read_file(keyed + "/tx.wav"), wav);
    int status;
    EXPECT_EQ(rigctl(port_, "t", status), "0\n");
}

// A receive-only station on a machine with no sound server: no playback device is opened,
// and nothing is said about one.
TEST(ReceiveOnly, TxNoneOpensNoPlaybackDevice) {
    std::string dir = temp_dir();
    // A second of the demo's signal to receive, made on the virtual clock.
    RunResult made = run_script(dir, "line G4ABC\nline 2\nwait 1\nkey Esc\nline 7\n",
                                {"--rx", "demo", "--record", "in.wav"});
    ASSERT_EQ(made.status, 0) << made.err;
    write_file(dir + "/keys.txt", "line 5\ntext CQ\nwait 2\nkey Esc\nline 7\n");
    Child run = spawn_mthell({"--display", "headless", "--keys", "keys.txt", "--trace", "trace.txt",
                              "--rx", "in.wav", "--tx", "none"},
                             dir,
                             {"PULSE_SERVER=unix:" + dir + "/no-server",
                              "SDL_AUDIODRIVER=", "DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(wait_child(run, 60), 0);
    std::string trace = read_file(dir + "/trace.txt");
    EXPECT_NE(trace.find("playback-start"), std::string::npos) << trace; // the card played
    EXPECT_EQ(trace.find("playback-device"), std::string::npos) << trace;
    EXPECT_EQ(read_file(dir + "/err.txt"), "");
}

// The recording's comment field holds the dial at its first sample, from the rig and from
// --dial; a run without either has none.
TEST_F(Rigctld, RecordingCarriesTheDial) {
    tune("14079000", "USB");
    struct Case {
        std::vector<std::string> args;
        const char *comment;
    } cases[] = {
        {{"--rig", rig()}, "dial: 14079000 Hz USB"},
        {{"--dial", "7040000:lsb"}, "dial: 7040000 Hz LSB"},
        {{"--dial", "10138700"}, "dial: 10138700 Hz USB"},
        {{}, ""},
    };
    for (const Case &c : cases) {
        std::string dir = temp_dir();
        std::vector<std::string> args = {"--rx", "demo", "--record", "rec.flac"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_script(dir, "line G4ABC\nline 2\nwait 1\nkey Esc\nline 7\n", args);
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO info{};
        SNDFILE *f = sf_open((dir + "/rec.flac").c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << c.comment;
        const char *comment = sf_get_string(f, SF_STR_COMMENT);
        EXPECT_EQ(std::string(comment ? comment : ""), c.comment);
        sf_close(f);
    }
}

} // namespace
