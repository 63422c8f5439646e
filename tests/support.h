// Shared test support: a fresh virtual machine for in-process tests, temporary
// directories, files, and runs of the real mthell binary.
#pragma once

#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace testing_support {

// Installs a new machine as the run's machine (the previous one is abandoned).
machine::Machine &fresh_machine(machine::Clock::Kind clock = machine::Clock::Kind::virtual_time);

// A new empty directory under the system's temporary directory, removed with what it holds
// when the test process exits (MTHELL_KEEP_TEST_DIRS=1 keeps it, to look at).
std::string temp_dir();

std::string read_file(const std::string &path);

// The text's lines, without their newlines (a last line without one too).
std::vector<std::string> lines_of(const std::string &text);
void write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs build/mthell with args in directory dir, feeding stdin_text on standard input.
// A run that takes longer than timeout_seconds is killed (status 128 + 9).
RunResult run_mthell(const std::vector<std::string> &args, const std::string &dir,
                     const std::string &stdin_text = "", int timeout_seconds = 120);

// Headless, virtual clock, key script from standard input, plus extra options.
RunResult run_script(const std::string &dir, const std::string &script,
                     const std::vector<std::string> &extra_args = {}, int timeout_seconds = 120);

// The power of frequency hz in s[from .. from + n), by the Goertzel recurrence.
double goertzel(const std::vector<std::int16_t> &s, std::size_t from, std::size_t n, double hz,
                double rate_hz = 11025);

} // namespace testing_support

namespace testing_support {

// A process started by a test and stopped by its id: a server the test needs or an mthell
// run watched while it runs.
struct Child {
    int pid = -1;
    std::string dir; // its private directory, when it has one
};

// Starts mthell in dir with extra environment entries (NAME=VALUE; NAME= removes NAME);
// its standard input is stdin_path (by default /dev/null), its standard output and error go
// to dir/out.txt and dir/err.txt.
Child spawn_mthell(const std::vector<std::string> &args, const std::string &dir,
                   const std::vector<std::string> &env = {}, const std::string &stdin_path = "");
// Waits up to timeout_seconds for the child to end; returns its status (128 + signal), or
// -1 when it is still running (it is then left running).
int wait_child(Child &child, double timeout_seconds);
void stop_child(Child &child); // SIGTERM, then SIGKILL after a moment

// An X server for window tests (Xvfb, 1280x1024, 24 bits). On failure why says what went
// wrong and the returned child has pid -1.
Child start_x_server(std::string &display, std::string &why);
// A user-mode PulseAudio with one null sink "radio" whose monitor is "radio.monitor";
// server is the PULSE_SERVER value that reaches it.
Child start_pulseaudio(std::string &server, std::string &why);

// hamlib's rigctld with its dummy rig (model 1, push-to-talk by CAT) listening on loopback.
// start_rigctld picks a free port (port == 0) or takes the one given (a rigctld started
// again where the last one was); it returns once the daemon answers.
Child start_rigctld(int &port, std::string &why);
// rigctl's answer to commands ("t", "F 14079000", ...) through the daemon on port, its
// lines joined by newlines; status is rigctl's exit status.
std::string rigctl(int port, const std::string &commands, int &status);

// A mosquitto broker on loopback with its own config file in its directory: `listener PORT
// 127.0.0.1`, `allow_anonymous true` unless config says otherwise, then config's lines
// (password_file, persistence, ...; "DIR" in them stands for the broker's directory).
// start_mosquitto picks a free port (port == 0) or takes the one given, and a directory of
// its own unless dir names the one of a broker started before (whose persistence it then
// finds again); it returns once the broker takes connections.
Child start_mosquitto(int &port, std::string &why, const std::string &config = "",
                      const std::string &dir = "");
// mosquitto_sub on the broker at port with args (-t TOPIC, -q 1, -F ...); its lines go to
// the returned child's dir/out.txt. It returns once the subscriber has seen a message of
// its own on probe_topic, which its topics must take in (so it is subscribed). login: the
// -u USER -P PASSWORD of a broker that wants them, for the subscriber and its probe.
Child start_mosquitto_sub(int port, const std::vector<std::string> &args,
                          const std::string &probe_topic, std::string &why,
                          const std::vector<std::string> &login = {});

// How many times what occurs in text.
std::size_t occurrences(const std::string &text, const std::string &what);
// Waits up to seconds for the file to hold text; true when it does.
bool wait_for_text(const std::string &path, const std::string &text, double seconds);

// Runs a shell command with extra environment entries; returns its standard output and
// its exit status in status.
std::string run_command(const std::string &command, const std::vector<std::string> &env,
                        int &status);

} // namespace testing_support

// ---- Playback through the real driver and card, in process.

#include <cstdint>
#include <functional>

#include "platform/host/audio/audio.h"

namespace testing_support {

// A playback sink that keeps every sample the card plays.
class PlaybackRecorder : public host::PlaybackSink {
  public:
    std::vector<std::int16_t> samples;
    void start(int) override {}
    void stop() override {}
    void write(const std::int16_t *s, std::size_t n) override {
        samples.insert(samples.end(), s, s + n);
    }
    void finish() override {}
};

// A fresh virtual machine with the default card, its output kept by a recorder, and the
// DMA buffer allocated inside one 64 KB page and cleared, as the program's start-up does.
struct PlaybackFixture {
    PlaybackRecorder *recorder = nullptr;
    void start();
    // Plays fn's samples at 11025 per second between two marker samples of 32767, then a
    // half of silence so that all of them are heard; returns what the card played
    // between the markers.
    std::vector<std::int16_t> between_markers(const std::function<void()> &fn);
};

} // namespace testing_support
