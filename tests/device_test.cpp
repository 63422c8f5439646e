// Host audio devices: the queues between the card and a device (jitter buffer, drift
// between the two clocks, rate conversion), the choice of a device by number or name, and
// runs with devices that fail.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <unistd.h>

#include "platform/host/audio/sdl_audio_queue.h"
#include "support.h"

using namespace testing_support;

namespace {

struct DriftCase {
    const char *name;
    double host_ppm; // how far the host device's clock is off the card's
};

void PrintTo(const DriftCase &c, std::ostream *os) {
    *os << c.name;
}

class CaptureDrift : public ::testing::TestWithParam<DriftCase> {};

// A host device delivering 512-frame bursts at 48 kHz on a clock off by host_ppm, a card
// reading 32-sample blocks at 5000 Hz: ten minutes without a gap, the conversion step
// following the host's clock.
TEST_P(CaptureDrift, TenMinutesWithoutAGap) {
    const int host_rate = 48000, card_rate = 5000, burst = 512, block = 32;
    host::CaptureQueue q(host_rate, burst);
    q.start(card_rate);
    double host_period = burst / (host_rate * (1 + GetParam().host_ppm * 1e-6));
    double card_period = double(block) / card_rate;
    double next_push = 0.0013, next_pull = 0; // the two clocks are not in phase
    std::vector<float> tone(burst);
    std::vector<std::int16_t> out(block);
    double phase = 0, min_depth = 1, max_depth = 0, step_sum = 0;
    long steps = 0;
    const double seconds = 600;
    std::uint64_t underruns_after_start = 0;
    bool started = false;
    while (next_pull < seconds) {
        if (next_push <= next_pull) {
            for (float &s : tone) {
                s = 0.5f * float(std::sin(phase));
                phase += 2 * std::numbers::pi * 1000 / host_rate;
            }
            q.push(tone.data(), tone.size());
            next_push += host_period;
        } else {
            q.pull(out.data(), out.size());
            next_pull += card_period;
            if (!started && out[block - 1] != 0) {
                started = true;
                underruns_after_start = q.underruns();
            }
            if (next_pull > 300) {
                step_sum += q.step();
                ++steps;
            }
            if (started && next_pull > 60) {
                min_depth = std::min(min_depth, q.depth_s());
                max_depth = std::max(max_depth, q.depth_s());
            }
        }
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(q.underruns(), underruns_after_start);
    EXPECT_NEAR((step_sum / double(steps) - 1) * 1e6, GetParam().host_ppm, 30);
    EXPECT_GT(min_depth, 0.005);
    EXPECT_LT(max_depth, q.capture_target_s() + host::converter_chunk_s);
}

INSTANTIATE_TEST_SUITE_P(Device, CaptureDrift,
                         ::testing::Values(DriftCase{"same_clock", 0}, DriftCase{"host_fast", 300},
                                           DriftCase{"host_slow", -300},
                                           DriftCase{"host_far_off", 1200}),
                         [](const auto &info) { return std::string(info.param.name); });

class PlaybackDrift : public ::testing::TestWithParam<DriftCase> {};

// The card hands over 4096-sample blocks at 11025 Hz; the device takes 512 frames at a
// time at 48 kHz on its own clock.
TEST_P(PlaybackDrift, TenMinutesWithoutAnUnderrun) {
    const int host_rate = 48000, card_rate = 11025, burst = 512, block = 4096;
    host::PlaybackQueue q(host_rate, burst);
    q.start(card_rate);
    double host_period = burst / (host_rate * (1 + GetParam().host_ppm * 1e-6));
    double card_period = double(block) / card_rate;
    double next_push = card_period, next_pull = 0.0007;
    std::vector<std::int16_t> tone(block);
    std::vector<float> out(burst);
    double phase = 0, max_depth = 0, step_sum = 0;
    long steps = 0;
    while (next_pull < 600) {
        if (next_push <= next_pull) {
            for (auto &s : tone) {
                s = std::int16_t(16000 * std::sin(phase));
                phase += 2 * std::numbers::pi * 900 / card_rate;
            }
            q.push(tone.data(), tone.size());
            next_push += card_period;
        } else {
            q.pull(out.data(), out.size());
            next_pull += host_period;
            if (next_pull > 60) max_depth = std::max(max_depth, q.depth_s());
            if (next_pull > 300) {
                step_sum += q.step();
                ++steps;
            }
        }
    }
    EXPECT_EQ(q.underruns(), 0u);
    EXPECT_NEAR((step_sum / double(steps) - 1) * 1e6, -GetParam().host_ppm, 30);
    EXPECT_LT(max_depth, 1.2); // the buffer does not creep up with the drift
}

INSTANTIATE_TEST_SUITE_P(Device, PlaybackDrift,
                         ::testing::Values(DriftCase{"same_clock", 0}, DriftCase{"host_fast", 300},
                                           DriftCase{"host_slow", -300}),
                         [](const auto &info) { return std::string(info.param.name); });

// A tone keeps its frequency and level through capture conversion, and what is queued for
// playback plays out after the card stops, then the queue says it has drained.
TEST(Device, QueuesCarryATone) {
    host::CaptureQueue c(44100, 441);
    c.start(5000);
    std::vector<float> burst(441);
    std::vector<std::int16_t> got, block(50); // 5000 Hz against 100 bursts a second
    double phase = 0;
    for (int i = 0; i < 400; ++i) { // 4 s
        for (float &s : burst) {
            s = 0.25f * float(std::sin(phase));
            phase += 2 * std::numbers::pi * 875 / 44100;
        }
        c.push(burst.data(), burst.size());
        c.pull(block.data(), block.size());
        got.insert(got.end(), block.begin(), block.end());
    }
    // The level at 875 Hz over the last second, by correlation.
    double re = 0, im = 0, energy = 0;
    std::size_t from = got.size() - 5000;
    for (std::size_t i = from; i < got.size(); ++i) {
        double w = 2 * std::numbers::pi * 875 * double(i) / 5000;
        re += got[i] * std::cos(w);
        im += got[i] * std::sin(w);
        energy += double(got[i]) * got[i];
    }
    double amplitude = 2 * std::hypot(re, im) / 5000;
    EXPECT_NEAR(amplitude, 0.25 * 32768, 0.25 * 32768 * 0.05);
    EXPECT_GT(4 * (re * re + im * im) / 5000 / 5000 / (2 * energy / 5000), 0.98); // one tone

    host::PlaybackQueue p(48000, 480);
    p.start(11025);
    std::vector<std::int16_t> samples(4096, 1000);
    p.push(samples.data(), samples.size());
    p.push(samples.data(), samples.size());
    p.stop();
    EXPECT_FALSE(p.drained());
    std::vector<float> out(480);
    double total = 0;
    for (int i = 0; i < 400 && !p.drained(); ++i) {
        p.pull(out.data(), out.size());
        for (float s : out)
            total += s;
    }
    EXPECT_TRUE(p.drained());
    EXPECT_EQ(p.underruns(), 0u);
    // All of it was played: 8192 samples of 1000/32768 at 48000/11025 host samples each.
    EXPECT_NEAR(total, 8192 * 48000.0 / 11025 * 1000 / 32768,
                8192 * 48000.0 / 11025 * 1000 / 32768 * 0.01);
}

} // namespace

namespace {

// Runs against a user-mode PulseAudio with a null sink "radio", the default source its
// monitor.
class SoundServer : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        pulse_ = start_pulseaudio(server_, why);
        ASSERT_GT(pulse_.pid, 0) << "cannot test host audio devices: " << why;
    }
    void TearDown() override {
        stop_child(x_);
        stop_child(pulse_);
    }

    std::vector<std::string> env() const {
        return {"PULSE_SERVER=" + server_, "SDL_AUDIODRIVER=pulseaudio",
                "DISPLAY=", "WAYLAND_DISPLAY="};
    }
    int pactl(const std::string &args) {
        int status;
        run_command("pactl " + args + " >/dev/null 2>&1", {"PULSE_SERVER=" + server_}, status);
        return status;
    }
    // A second null sink at another rate, listed after "radio": "Null Output Spare", its
    // monitor "Monitor of Null Output Spare". Its name holds all of the first one's.
    int load_spare_sink() {
        return pactl(R"(load-module module-null-sink sink_name=spare rate=22050 channels=1 )"
                     R"("sink_properties='device.description=\"Null Output Spare\"'")");
    }
    struct Run {
        int status;
        std::string err, trace;
    };
    // A run that enters the call sign and exits at once, with extra options and environment.
    Run run_and_exit(const std::vector<std::string> &args,
                     const std::vector<std::string> &extra_env = {}) {
        std::string dir = temp_dir();
        write_file(dir + "/keys.txt", "line G4ABC\nline 7\n");
        std::vector<std::string> all = {"--keys", "keys.txt", "--trace", "trace.txt"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<std::string> e = env();
        e.insert(e.end(), extra_env.begin(), extra_env.end());
        Child c = spawn_mthell(all, dir, e);
        int status = wait_child(c, 60);
        if (status < 0) stop_child(c);
        return {status, read_file(dir + "/err.txt"), read_file(dir + "/trace.txt")};
    }
    // The Fast screen sends a line into the sound server, the rig of rigctld on port keyed
    // by CAT.
    Child send_keyed_by_rig(int port, const std::string &dir) {
        write_file(dir + "/keys.txt",
                   "line G4ABC\nline 5\ntext CQ DE G4ABC\nwait 4\nkey Esc\nline 7\n");
        return spawn_mthell({"--display", "headless", "--keys", "keys.txt", "--trace", "trace.txt",
                             "--rig", "rigctld::" + std::to_string(port), "--ptt", "rig"},
                            dir, env());
    }
    std::size_t count(const std::string &text, const std::string &what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    }

    Child pulse_, x_;
    std::string server_;
};

TEST_F(SoundServer, ListsTheDevices) {
    std::string dir = temp_dir();
    Child c = spawn_mthell({"--list-devices"}, dir, env());
    EXPECT_EQ(wait_child(c, 20), 0);
    std::string out = read_file(dir + "/out.txt");
    EXPECT_NE(out.find("capture devices"), std::string::npos) << out;
    EXPECT_NE(out.find("Monitor of Null Output"), std::string::npos) << out;
    EXPECT_NE(out.find("playback devices"), std::string::npos) << out;
    // Numbered within each kind, from 1, after the default.
    EXPECT_NE(out.find("capture devices (--rx device:N or device:NAME):\n"
                       "  default: Monitor of Null Output\n"
                       "  1: Monitor of Null Output  (48000 Hz)\n"),
              std::string::npos)
        << out;
    ASSERT_EQ(load_spare_sink(), 0);
    c = spawn_mthell({"--list-devices"}, dir, env());
    EXPECT_EQ(wait_child(c, 20), 0);
    out = read_file(dir + "/out.txt");
    EXPECT_NE(out.find("playback devices (--tx device:N or device:NAME):\n"
                       "  default: Null Output\n"
                       "  1: Null Output  (48000 Hz)\n"
                       "  2: Null Output Spare  (22050 Hz)\n"),
              std::string::npos)
        << out;
}

struct ChoiceCase {
    const char *name;
    bool spare; // with the second sink loaded
    std::vector<std::string> args;
    int status;
    const char *seen; // in the trace (0) or on stderr (2)
};

// --rx and --tx take the N-th device as listed, the device of that exact name, or the one
// whose name holds the text in any case; a choice that picks none or several is refused
// before the run with the numbered list. The device's rate in the trace tells which one
// was opened: "radio" runs at 48000 Hz, the spare sink at 22050 Hz.
TEST_F(SoundServer, DeviceChosenByNumberOrName) {
    const ChoiceCase cases[] = {
        {"capture_by_number", false, {"--rx", "device:1"}, 0, "capture-device 48000 Hz"},
        {"capture_by_part_in_other_case",
         false,
         {"--rx", "device:monitor"},
         0,
         "capture-device 48000 Hz"},
        {"playback_by_part_in_other_case",
         false,
         {"--tx", "device:NULL"},
         0,
         "playback-device 48000 Hz"},
        {"capture_matching_nothing",
         false,
         {"--rx", "device:foo"},
         2,
         "mthell: --rx device:foo: no capture device is numbered or named 'foo'; the capture "
         "devices are:\n  1: Monitor of Null Output\n"},
        {"capture_number_out_of_range",
         false,
         {"--rx", "device:2"},
         2,
         "mthell: --rx device:2: no capture device is numbered 2; the capture devices are:\n"
         "  1: Monitor of Null Output\n"},
        {"playback_number_zero",
         false,
         {"--tx", "device:0"},
         2,
         "mthell: --tx device:0: no playback device is numbered 0; the playback devices are:\n"
         "  1: Null Output\n"},
        {"number_too_large_to_hold",
         false,
         {"--tx", "device:99999999999999999999999"},
         2,
         "no playback device is numbered 99999999999999999999999;"},
        {"second_capture_by_number", true, {"--rx", "device:2"}, 0, "capture-device 22050 Hz"},
        {"second_playback_by_number", true, {"--tx", "device:2"}, 0, "playback-device 22050 Hz"},
        {"second_capture_by_part", true, {"--rx", "device:SPARE"}, 0, "capture-device 22050 Hz"},
        {"exact_name_inside_another",
         true,
         {"--tx", "device:Null Output"},
         0,
         "playback-device 48000 Hz"},
        {"playback_part_fitting_two",
         true,
         {"--tx", "device:null"},
         2,
         "mthell: --tx device:null: 'null' fits 2 playback devices:\n  1: Null Output\n"
         "  2: Null Output Spare\n"},
        {"capture_part_fitting_two",
         true,
         {"--rx", "device:Monitor"},
         2,
         "mthell: --rx device:Monitor: 'Monitor' fits 2 capture devices:\n"
         "  1: Monitor of Null Output\n  2: Monitor of Null Output Spare\n"},
        {"capture_matching_nothing_lists_both",
         true,
         {"--rx", "device:radio"},
         2,
         "the capture devices are:\n  1: Monitor of Null Output\n"
         "  2: Monitor of Null Output Spare\n"},
    };
    bool spare = false;
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.spare && !spare) {
            ASSERT_EQ(load_spare_sink(), 0);
            spare = true;
        }
        std::vector<std::string> args = {"--display", "headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Run r = run_and_exit(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.trace.find(c.seen), std::string::npos) << r.trace;
            EXPECT_NE(r.trace.find("exit 0"), std::string::npos) << r.trace;
        } else {
            EXPECT_EQ(count(r.err, "mthell: "), 1u) << r.err;
            EXPECT_NE(r.err.find(c.seen), std::string::npos) << r.err;
        }
    }
}

// The PC speaker's device is chosen the same way in a window run; a choice that picks
// none or several, or a value of another form, is refused before the run.
TEST_F(SoundServer, SpeakerDeviceChosenByNumberOrName) {
    std::string display, why;
    x_ = start_x_server(display, why);
    ASSERT_GT(x_.pid, 0) << "cannot test the window: " << why;
    const ChoiceCase cases[] = {
        {"by_number", false, {"--speaker", "device:1"}, 0, ""},
        {"by_part_in_other_case", false, {"--speaker", "device:NULL"}, 0, ""},
        {"matching_nothing",
         false,
         {"--speaker", "device:foo"},
         2,
         "mthell: --speaker device:foo: no playback device is numbered or named 'foo'; the "
         "playback devices are:\n  1: Null Output\n"},
        {"number_out_of_range",
         false,
         {"--speaker", "device:2"},
         2,
         "mthell: --speaker device:2: no playback device is numbered 2;"},
        {"another_form",
         false,
         {"--speaker", "loud"},
         2,
         "mthell: --speaker must be device, device:N, device:NAME or none, not 'loud'"},
        {"second_by_number", true, {"--speaker", "device:2"}, 0, ""},
        {"part_fitting_two",
         true,
         {"--speaker", "device:null"},
         2,
         "mthell: --speaker device:null: 'null' fits 2 playback devices:\n  1: Null Output\n"
         "  2: Null Output Spare\n"},
    };
    bool spare = false;
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.spare && !spare) {
            ASSERT_EQ(load_spare_sink(), 0);
            spare = true;
        }
        std::vector<std::string> args = {"--display", "sdl", "--rx", "demo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Run r = run_and_exit(args, {"DISPLAY=" + display, "SDL_VIDEODRIVER="});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(count(r.err, "mthell: "), 1u) << r.err;
            EXPECT_NE(r.err.find(c.seen), std::string::npos) << r.err;
        }
    }
}

// No sound server to be reached: a named device cannot be looked up, so it is not refused;
// one warning for each device, silence in, the output dropped, and the waterfall runs and
// is left as usual.
TEST_F(SoundServer, NoSoundServerWarnsOnceAndRuns) {
    std::string dir = temp_dir();
    write_file(dir + "/keys.txt", "line G4ABC\nline 2\nwait 2\nkey Esc\nline 7\n");
    std::vector<std::string> e = env();
    e.push_back("PULSE_SERVER=unix:" + dir + "/no-server");
    Child c = spawn_mthell({"--display", "headless", "--keys", "keys.txt", "--trace", "trace.txt",
                            "--rx", "device:nonexistent", "--tx", "device:7"},
                           dir, e);
    int status = wait_child(c, 30);
    if (status < 0) stop_child(c);
    EXPECT_EQ(status, 0);
    std::string err = read_file(dir + "/err.txt"), trace = read_file(dir + "/trace.txt");
    EXPECT_EQ(count(err, "mthell: "), 2u) << err;
    EXPECT_NE(err.find("cannot open capture device 'nonexistent'"), std::string::npos) << err;
    EXPECT_NE(err.find("the card captures silence"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot open playback device '7'"), std::string::npos) << err;
    EXPECT_NE(err.find("the card's output is dropped"), std::string::npos) << err;
    EXPECT_NE(trace.find("capture-start 5000"), std::string::npos) << trace;
    EXPECT_NE(trace.find("exit 0"), std::string::npos) << trace;
}

// No sound server and no ALSA device (SDL's ALSA driver, the server's socket missing): the
// terminal shows none of alsa-lib's complaints, which go to the trace, and says in one line
// of its own for each device what failed.
TEST_F(SoundServer, WithoutAnyDeviceAlsaLibSaysNothingOnTheTerminal) {
    if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has ALSA devices";
    std::string dir = temp_dir();
    std::filesystem::create_directory(dir + "/runtime");
    Run run = run_and_exit({"--display", "headless"},
                           {"SDL_AUDIODRIVER=alsa", "PULSE_SERVER=unix:" + dir + "/no-server",
                            "XDG_RUNTIME_DIR=" + dir + "/runtime"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("ALSA lib"), std::string::npos) << run.err;
    EXPECT_EQ(count(run.err, "\n"), 2u) << run.err;
    EXPECT_EQ(count(run.err, "mthell: cannot open the default capture device: "), 1u) << run.err;
    EXPECT_EQ(count(run.err, "mthell: cannot open the default playback device: "), 1u) << run.err;
    EXPECT_NE(run.trace.find(" alsa-lib "), std::string::npos) << run.trace;
}

// The sink goes away in the middle of a transmission: one warning, the transmission runs
// to its end on the card's own clock, and the run ends normally.
TEST_F(SoundServer, SinkRemovedMidTransmissionDoesNotHang) {
    std::string dir = temp_dir();
    write_file(dir + "/keys.txt",
               "line G4ABC\nline 5\ntext HELLO WORLD\nwait 4\nkey Esc\nline 7\n");
    Child c = spawn_mthell({"--display", "headless", "--keys", "keys.txt", "--trace", "trace.txt"},
                           dir, env());
    // Once the card plays into the sink, the sink's module is unloaded.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (read_file(dir + "/trace.txt").find("playback-start") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        usleep(50000);
    usleep(1000000);
    EXPECT_EQ(pactl("unload-module module-null-sink"), 0);
    int status = wait_child(c, 30);
    if (status < 0) stop_child(c);
    EXPECT_EQ(status, 0);
    std::string err = read_file(dir + "/err.txt"), trace = read_file(dir + "/trace.txt");
    EXPECT_EQ(count(err, "mthell: "), 1u) << err;
    EXPECT_NE(err.find("has gone away: the card's output is dropped"), std::string::npos) << err;
    EXPECT_NE(trace.find("playback-stop"), std::string::npos) << trace;
    EXPECT_NE(trace.find("exit 0"), std::string::npos) << trace;
}

// Push-to-talk by CAT through hamlib's rigctld while the Fast screen sends into the sound
// server: the rig is keyed only after the card starts and before the first sample reaches
// the device, and unkeyed after the last one has been played, as rigctl sees it.
TEST_F(SoundServer, PushToTalkThroughRigctld) {
    std::string why, dir = temp_dir();
    int port = 0;
    Child rig = start_rigctld(port, why);
    ASSERT_GT(rig.pid, 0) << "cannot test the rig: " << why;
    Child c = send_keyed_by_rig(port, dir);
    // What the rig says while the run goes on.
    bool seen_on = false, seen_on_before_start = false;
    int status = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((status = wait_child(c, 0)) < 0 && std::chrono::steady_clock::now() < deadline) {
        int rs;
        bool on = rigctl(port, "t", rs) == "1\n";
        if (on && read_file(dir + "/trace.txt").find("playback-start") == std::string::npos)
            seen_on_before_start = true;
        seen_on = seen_on || on;
        usleep(50000);
    }
    if (status < 0) stop_child(c);
    EXPECT_EQ(status, 0) << read_file(dir + "/err.txt");
    EXPECT_TRUE(seen_on);
    EXPECT_FALSE(seen_on_before_start);
    int rs;
    EXPECT_EQ(rigctl(port, "t", rs), "0\n");
    // In the trace: keyed after the card starts and before the device takes its first
    // sample; unkeyed after the queue has drained.
    std::string trace = read_file(dir + "/trace.txt");
    std::size_t start = trace.find("playback-start"), on = trace.find(" ptt-on "),
                pull = trace.find("playback-first-pull"), drained = trace.find("playback-drained"),
                off = trace.find(" ptt-off");
    ASSERT_NE(on, std::string::npos) << trace;
    ASSERT_NE(off, std::string::npos) << trace;
    EXPECT_LT(start, on) << trace;
    EXPECT_LT(on, pull) << trace;
    EXPECT_LT(drained, off) << trace;
    EXPECT_EQ(count(trace, " ptt-on "), 1u) << trace;
    EXPECT_EQ(read_file(dir + "/err.txt"), "");
    stop_child(rig);
}

// The rig's daemon stops for good while the card sends: push-to-talk cannot be dropped by
// CAT, which is said once and traced, and the run ends with status 4.
TEST_F(SoundServer, RigGoneWhileTransmittingEndsWithStatus4) {
    std::string why, dir = temp_dir();
    int port = 0;
    Child rig = start_rigctld(port, why);
    ASSERT_GT(rig.pid, 0) << "cannot test the rig: " << why;
    Child c = send_keyed_by_rig(port, dir);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read_file(dir + "/trace.txt").find(" ptt-on ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        usleep(20000);
    stop_child(rig);
    int status = wait_child(c, 60);
    if (status < 0) stop_child(c);
    EXPECT_EQ(status, 4);
    std::string err = read_file(dir + "/err.txt"), trace = read_file(dir + "/trace.txt");
    EXPECT_EQ(count(err, "push-to-talk through the rig"), 1u) << err;
    EXPECT_NE(trace.find("ptt-failed"), std::string::npos) << trace;
    EXPECT_NE(trace.find("rig-lost"), std::string::npos) << trace;
    EXPECT_NE(trace.find("exit 4"), std::string::npos) << trace;
}

struct PttCase {
    const char *name;
    const char *spec;
    const char *message;
};

void PrintTo(const PttCase &c, std::ostream *os) {
    *os << c.name;
}

class PushToTalk : public ::testing::TestWithParam<PttCase> {};

// Serial ports are not there to be keyed in a test; what is checked is that a bad --ptt
// never starts the run. (A pseudo-terminal has no modem lines.)
TEST_P(PushToTalk, RefusedBeforeTheRun) {
    RunResult r = run_script(temp_dir(), "line 7\n", {"--ptt", GetParam().spec}, 30);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Device, PushToTalk,
    ::testing::Values(PttCase{"no_modem_lines", "serial:/dev/ptmx:rts",
                              "does not take modem-line control"},
                      PttCase{"missing_port", "serial:/dev/mthell-no-such-port:dtr",
                              "cannot open push-to-talk port"},
                      PttCase{"bad_line", "serial:/dev/ptmx:cts", "line must be rts or dtr"},
                      PttCase{"not_serial", "parallel:/dev/lp0:rts", "must be serial:PORT:rts"},
                      PttCase{"no_port", "serial::rts", "must be serial:PORT:rts"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
