/*
 * Runs this program as a child station in a fresh temporary directory and reads back the WAV it
 * leaves. The settings and the key script are written before the child starts in that directory;
 * its log and recording are read after it has ended and before the directory is removed. A later
 * step runs only if the earlier ones succeeded, and the first failure supplies the error text.
 */
#include "platform/host/audio/demo_recording.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace host {

namespace {

namespace fs = std::filesystem;

// The transmitting station: the built-in settings with the demo's call sign.
std::string transmitter_settings() {
    return std::string("1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\n") +
           demo_callsign + "\n1\n0\n";
}

// What its operator does: the text on the Fast MT-Hell screen, a pause of blank columns
// once it has gone out (the text takes 15.2 s), the CW identification, exit.
constexpr int text_wait_seconds = 17;

std::string transmitter_script() {
    return std::string("line 5\n") + "text " + demo_text + "\n" + "wait " +
           std::to_string(text_wait_seconds) + "\n" + "key Esc\n" + "line 4\n" + "line 7\n";
}

// Far more than the child needs on the virtual clock (well under a second).
constexpr auto child_time_limit = std::chrono::seconds(60);

bool write_text(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes the buffer, so a write that fails only then, as on a full disk, still shows
    // in the stream's state tested below.
    out.close();
    return bool(out);
}

// A log that is missing or has only empty lines gives an empty string, and the caller then leaves
// the reason out.
std::string last_line(const fs::path &path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// Runs the child in dir and waits for it; its status, or -1 when it could not run or took
// too long (it is then killed).
int run_child(const std::string &program, const fs::path &dir, std::string &error) {
    std::string log = (dir / "log.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added. The directory change lets the child find
    // keys.txt and leave tx.wav there by bare name; descriptor 1 must be open on the log before 2
    // is made its duplicate.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char *argv[] = {"mthell",  "--display", "headless",  "--clock", "virtual",
                          "--keys",  "keys.txt",  "--tx",      "tx.wav",  "--speaker",
                          "none",    nullptr};
    // The child takes its stop signals as a run of its own does: none blocked at its start.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    // posix_spawn returns the error number itself, so the message is made from failed and not from
    // errno.
    int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes,
                             const_cast<char *const *>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        error = std::string("cannot start the transmitting station: ") + std::strerror(failed);
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + child_time_limit;
    for (;;) {
        int status;
        // WNOHANG returns 0 while the child still runs, which lets the loop check the deadline
        // between sleeps of 5 ms.
        pid_t done = waitpid(pid, &status, WNOHANG);
        // A child ended by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
        // This keeps it apart from -1, which means that error is already set.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR) {
            error = std::string("lost the transmitting station: ") + std::strerror(errno);
            return -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The killed child must still be waited for, or it would stay as a zombie until this
            // program ends.
            waitpid(pid, &status, 0);
            error = "the transmitting station did not finish";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool read_recording(const fs::path &path, DemoRecording &recording, std::string &error) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "the transmitting station left no recording";
        return false;
    }
    recording.rate_hz = info.samplerate;
    recording.samples.resize(std::size_t(info.frames));
    // Only mono is read, where a frame is one sample and the buffer of info.frames fits. Other
    // channel counts leave got at 0 and are refused below.
    sf_count_t got = info.channels == 1 ? sf_readf_short(file, recording.samples.data(), info.frames) : 0;
    sf_close(file);
    if (got != info.frames || got == 0) {
        error = "the transmitting station's recording is incomplete";
        return false;
    }
    return true;
}

} // namespace

bool record_demo_transmission(DemoRecording &recording, std::string &error,
                              const std::string &program) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "mthell-demo-XXXXXX").string();
    // mkdtemp replaces the six X characters inside pattern itself, so pattern holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) {
        error = "cannot make a directory for the transmitting station in " + base.string() +
                ": " + std::strerror(errno);
        return false;
    }
    fs::path dir = pattern;
    bool ok = write_text(dir / "DEFAULT.TXT", transmitter_settings()) &&
              write_text(dir / "keys.txt", transmitter_script());
    if (!ok) error = "cannot write the transmitting station's files in " + dir.string();
    if (ok) {
        int status = run_child(program, dir, error);
        // For -1 run_child has already written its reason, which must not be overwritten here.
        if (status != 0 && status != -1) {
            std::string why = last_line(dir / "log.txt");
            error = "the transmitting station ended with status " + std::to_string(status) +
                    (why.empty() ? "" : ": " + why);
        }
        ok = status == 0 && read_recording(dir / "tx.wav", recording, error);
    }
    // Runs after failures too; the error_code form keeps a failed removal from throwing or
    // changing the result.
    fs::remove_all(dir, ec);
    return ok;
}

} // namespace host
