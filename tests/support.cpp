/*
 * Gives tests a fresh in-process machine, files and folders, runs of the mthell binary, and helper
 * servers on loopback. A one-shot run goes through run_mthell, which feeds and drains pipes
 * itself; longer-lived processes go through spawn, which writes their output to files, and come
 * back as a Child that wait_child and stop_child reap. The server starters share one path: check
 * that the program is installed, make a folder, spawn, then poll until the server answers. Folders
 * from temp_dir are kept in one process-wide list that an exit handler deletes. PlaybackFixture
 * needs start() before between_markers(), since that sets its recorder.
 */
#include "support.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "free_port.h"

namespace testing_support {

// Apart from the clock and headless, the configuration keeps its defaults. The reference is taken
// after the install, so it names the new machine; one kept from an earlier call does not follow.
machine::Machine &fresh_machine(machine::Clock::Kind clock) {
    machine::Machine::Config config;
    config.clock = clock;
    config.headless = true;
    machine::install_machine(std::make_unique<machine::Machine>(config));
    return machine::pc();
}

namespace {

// The folders this test process made, removed when it exits (by the process that made them,
// not by a forked child that exits), unless MTHELL_KEEP_TEST_DIRS asks to keep them to look
// at: a suite run makes hundreds of them.
struct MadeDirs {
    // Guards paths, which tests may add to from several threads; owner is set once and then only
    // read.
    std::mutex mutex;
    std::vector<std::string> paths;
    // A forked child inherits this value while its own getpid() differs, which is how the exit
    // handler tells the two apart.
    pid_t owner = getpid();
};

MadeDirs &made_dirs() {
    // The list is allocated and not deleted, so it still exists when the exit handler runs,
    // whatever the order of static destruction. The static's initialiser runs once, so the handler
    // is registered once too.
    static MadeDirs *dirs = [] {
        auto *made = new MadeDirs;
        std::atexit([] {
            MadeDirs &d = made_dirs();
            const char *keep = std::getenv("MTHELL_KEEP_TEST_DIRS");
            if (getpid() != d.owner || (keep && *keep)) return;
            std::lock_guard lock(d.mutex);
            for (const std::string &path : d.paths) {
                // With an error code remove_all reports failure instead of throwing, so one folder
                // that cannot be removed does not keep the rest from being tried.
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        });
        return made;
    }();
    return *dirs;
}

} // namespace

std::string temp_dir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mthell-test-XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    // The folder is recorded once it exists, so a failed mkdtemp leaves no entry behind.
    MadeDirs &made = made_dirs();
    std::lock_guard lock(made.mutex);
    made.paths.push_back(buffer.data());
    return buffer.data();
}

// A file that cannot be opened reads as an empty string, not as an error. wait_for_text depends on
// this to poll for a file that its writer has not created yet.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "a\n\nb" gives "a", "" and "b", while an empty text gives no lines at all. A carriage return
// stays at the end of its line.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Replaces what the file held. The stream is flushed and closed on return, so a process started
// afterwards, such as mosquitto with its config, can read it.
void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// True for a folder as well; a symbolic link counts when its target exists.
bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// One poll loop both feeds the child's input and drains its two outputs. Doing these one after the
// other could lock up: the child would block on a full output pipe while this side blocks on
// writing its input.
RunResult run_mthell(const std::vector<std::string> &args, const std::string &dir,
                     const std::string &stdin_text, int timeout_seconds) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must drop its copies of the pipe ends after dup2. If it kept the write end of
        // its own input, it would never see end of file there.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        // 126 means the folder could not be entered and 127 that exec failed, as shells report
        // them. _exit skips the exit handlers and buffered output copied from the test process.
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        std::string binary = MTHELL_BINARY;
        argv.push_back(binary.data());
        // execv takes non-const pointers, so the arguments are copied; argv points into the copy,
        // which must live until the exec.
        std::vector<std::string> copy = args;
        for (auto &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The final 0 leaves a value that is already in the environment alone.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    // The parent gives up the child's ends. Were the output write ends still open here, read would
    // not report end of file after the child is gone.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult run;
    size_t written = 0;
    int in_fd = in_pipe[1];
    // Without this, a write larger than the room in the pipe would block and stop the draining of
    // the outputs.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    // With nothing to send, closing at once gives the child end of file on its first read.
    if (stdin_text.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    bool out_open = true, err_open = true, killed = false;
    // A child may exit without reading its input; the write then returns an error instead of
    // ending the test process. The setting stays in force after this call.
    signal(SIGPIPE, SIG_IGN);
    // The loop ends when both outputs have reached end of file, not when the child exits, so
    // output still in the pipes is collected.
    while (out_open || err_open) {
        std::vector<pollfd> fds;
        if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
        if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
        if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count());
        // The flag makes the kill happen once. The loop then goes on in polls of at most 100 ms
        // until the dead child's pipes report end of file, so a timed-out run still returns what
        // it printed.
        if (left <= 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        poll(fds.data(), fds.size(), left > 0 ? left : 100);
        for (auto &p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLOUT | POLLERR))) continue;
            if (p.fd == in_fd) {
                ssize_t n = write(in_fd, stdin_text.data() + written, stdin_text.size() - written);
                if (n > 0) written += size_t(n);
                // Closing after the last byte is what tells the child that its input is complete.
                // A failed write ends the feeding but not the run.
                if (n < 0 || written == stdin_text.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            // POLLHUP can arrive while data is still buffered, so an output counts as closed when
            // read returns no bytes, not on the hang-up itself.
            ssize_t n = read(p.fd, buffer, sizeof buffer);
            std::string &sink = p.fd == out_pipe[0] ? run.out : run.err;
            if (n > 0)
                sink.append(buffer, size_t(n));
            else {
                if (p.fd == out_pipe[0])
                    out_open = false;
                else
                    err_open = false;
            }
        }
    }
    // Still open when the child closed both outputs before taking all of its input.
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A run killed at its timeout gives 128 + 9 = 137.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

RunResult run_script(const std::string &dir, const std::string &script,
                     const std::vector<std::string> &extra_args, int timeout_seconds) {
    std::vector<std::string> args = {"--display", "headless", "--clock", "virtual", "--keys", "-"};
    // The extra options come after the fixed ones on the command line.
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return run_mthell(args, dir, script, timeout_seconds);
}

} // namespace testing_support

namespace testing_support {

namespace {

// Entries split at the first '=', so a value may hold more of them: "A=b=c" sets A to "b=c". Both
// "A=" and a bare "A" remove A. It changes the calling process's environment, so spawn calls it in
// the child.
void apply_env(const std::vector<std::string> &env) {
    for (const std::string &entry : env) {
        std::size_t eq = entry.find('=');
        std::string name = entry.substr(0, eq);
        if (eq == std::string::npos || eq + 1 == entry.size())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), entry.c_str() + eq + 1, 1);
    }
}

// Runs argv in a child with stdin from /dev/null and output to the given files.
int spawn(const std::vector<std::string> &args, const std::string &dir,
          const std::vector<std::string> &env, const std::string &out, const std::string &err,
          int keep_fd = -1, const std::string &in_path = "/dev/null") {
    // The parent gets the child's pid at once, or -1 when fork fails. A program that cannot be
    // started shows up later as exit status 127.
    pid_t pid = fork();
    if (pid == 0) {
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        // Files are opened after the chdir, so relative paths count from dir.
        int in = open(in_path.c_str(), O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0) _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        // Descriptors inherited from the test process are closed, so that a long-lived server does
        // not hold some other pipe open and hide its end of file. keep_fd is the exception, used
        // to hand Xvfb its reporting pipe.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keep_fd) close(fd);
        // This comes before execvp, so a PATH among the entries also decides where the program is
        // looked up.
        apply_env(env);
        std::vector<char *> argv;
        std::vector<std::string> copy = args;
        for (auto &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Asks a shell, since "command -v" is a shell builtin. The name goes in unquoted, so it must be a
// plain word.
bool on_path(const std::string &program) {
    int status;
    run_command("command -v " + program + " >/dev/null", {}, status);
    return status == 0;
}

} // namespace

Child spawn_mthell(const std::vector<std::string> &args, const std::string &dir,
                   const std::vector<std::string> &env, const std::string &stdin_path) {
    std::vector<std::string> argv = {MTHELL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c;
    c.dir = dir;
    // Both output files are emptied at each start, so a second run in the same folder replaces the
    // first one's output.
    c.pid = spawn(argv, dir, env, dir + "/out.txt", dir + "/err.txt", -1,
                  stdin_path.empty() ? "/dev/null" : stdin_path);
    return c;
}

// Polls every 20 ms and looks at least once, even with a timeout of 0. Once the child is reaped
// its pid becomes -1, so a later stop_child cannot signal a process that was given the same
// number.
int wait_child(Child &child, double timeout_seconds) {
    if (child.pid <= 0) return -1;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(long(timeout_seconds * 1000));
    for (;;) {
        int wstatus = 0;
        pid_t r = waitpid(child.pid, &wstatus, WNOHANG);
        if (r == child.pid) {
            child.pid = -1;
            return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        }
        // The child cannot be waited for, for example because it was reaped elsewhere. The result
        // is -1 as for a timeout, but pid is -1 too, which is how callers tell the two apart.
        if (r < 0) {
            child.pid = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        usleep(20000);
    }
}

void stop_child(Child &child) {
    if (child.pid <= 0) return;
    kill(child.pid, SIGTERM);
    // A result of -1 with pid still set means that SIGTERM was not enough within 3 s; the second
    // wait reaps the killed process.
    if (wait_child(child, 3) < 0 && child.pid > 0) {
        kill(child.pid, SIGKILL);
        wait_child(child, 3);
    }
}

// The search resumes one character on, so overlapping matches count: "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The file is read before the clock is checked, so text that is already there is found even with 0
// seconds.
bool wait_for_text(const std::string &path, const std::string &text, double seconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (read_file(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Output goes to a file rather than a pipe, so the command cannot block on a full pipe while
// wait_child polls. Its standard error is dropped, and after 30 s it is stopped and status is -1.
std::string run_command(const std::string &command, const std::vector<std::string> &env,
                        int &status) {
    std::string dir = temp_dir(), out_file = dir + "/out";
    Child c;
    c.pid = spawn({"/bin/sh", "-c", command}, "", env, out_file, "/dev/null");
    status = wait_child(c, 30);
    if (status < 0) {
        stop_child(c);
        status = -1;
    }
    std::string out = read_file(out_file);
    // Removed right away because the start-up polls call this many times. The path stays in the
    // exit list, where a missing folder is no error.
    unlink(out_file.c_str());
    rmdir(dir.c_str());
    return out;
}

// Xvfb chooses a free display number itself and writes it, with a newline, to the descriptor given
// by -displayfd once it is ready. That one line serves as both the address and the ready signal.
Child start_x_server(std::string &display, std::string &why) {
    Child c;
    if (!on_path("Xvfb")) {
        why = "Xvfb is not installed (./test installs the xvfb package)";
        return c;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        why = "pipe failed";
        return c;
    }
    c.dir = temp_dir();
    c.pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp"},
                  c.dir, {}, c.dir + "/out.txt", c.dir + "/err.txt", fds[1]);
    // With this copy closed, the read below sees end of file if Xvfb exits early, instead of
    // waiting out the 15 s.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The number may arrive in pieces, so only the newline completes it. The 200 ms polls let the
    // deadline be checked in between.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[32];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, size_t(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        why = "Xvfb did not start: " + read_file(c.dir + "/err.txt");
        stop_child(c);
        return c;
    }
    // "99\n" becomes ":99", the form that DISPLAY takes.
    display = ":" + number.substr(0, number.find('\n'));
    return c;
}

namespace {

// Waits for a server just started to answer; when it ends or does not answer within 15 s,
// why says so with its log, and it is stopped (pid -1).
bool answers_within_15_s(Child &c, const std::string &name, const std::string &log,
                         std::string &why, const std::function<bool()> &answers) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (answers()) return true;
        int wstatus;
        // A server that died at start is reaped here and reported at once, and pid -1 keeps
        // stop_child from signalling it later.
        if (waitpid(c.pid, &wstatus, WNOHANG) == c.pid) {
            c.pid = -1;
            why = name + " ended at start: " + read_file(log);
            return false;
        }
        usleep(50000);
    }
    why = name + " did not answer within 15 s: " + read_file(log);
    stop_child(c);
    return false;
}

} // namespace

Child start_pulseaudio(std::string &server, std::string &why) {
    Child c;
    if (!on_path("pulseaudio") || !on_path("pactl")) {
        why = "pulseaudio or pactl is not installed (./test installs pulseaudio and "
              "pulseaudio-utils)";
        return c;
    }
    c.dir = temp_dir();
    std::string socket = c.dir + "/native";
    // Runtime and home folders of its own keep this daemon apart from the user's. The two entries
    // with no value remove those variables.
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + c.dir, "HOME=" + c.dir,
                                    "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="};
    c.pid = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                   "--disable-shm=yes", "--realtime=yes", "--high-priority=yes",
                   "--load=module-null-sink sink_name=radio rate=48000 channels=1",
                   "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
                  c.dir, env, c.dir + "/out.txt", c.dir + "/log.txt");
    server = "unix:" + socket;
    bool up = answers_within_15_s(c, "pulseaudio", c.dir + "/log.txt", why, [&server] {
        int status = 0;
        run_command("pactl info >/dev/null 2>&1", {"PULSE_SERVER=" + server}, status);
        return status == 0;
    });
    // Makes the null sink's monitor the default source, so a program that records without naming a
    // source hears what is played to the sink.
    if (up) {
        int status;
        run_command("pactl set-default-source radio.monitor", {"PULSE_SERVER=" + server}, status);
    }
    return c;
}

// Model 2 is hamlib's network client, which passes the commands on to a rigctld. commands is
// pasted into a shell line, so the shell splits it into words.
std::string rigctl(int port, const std::string &commands, int &status) {
    return run_command("rigctl -m 2 -r 127.0.0.1:" + std::to_string(port) + " " + commands +
                           " 2>/dev/null",
                       {}, status);
}

Child start_rigctld(int &port, std::string &why) {
    Child c;
    if (!on_path("rigctld") || !on_path("rigctl")) {
        why = "rigctld or rigctl is not installed (./test installs libhamlib-utils)";
        return c;
    }
    // The chosen port is written back to the caller, who needs it to connect or to start the
    // daemon again in the same place.
    if (port == 0) port = free_tcp_port();
    c.dir = temp_dir();
    c.pid =
        spawn({"rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", std::to_string(port)},
              c.dir, {}, c.dir + "/out.txt", c.dir + "/err.txt");
    // The probe asks for the frequency, so success shows that the daemon serves its rig and not
    // just that the port is open.
    answers_within_15_s(c, "rigctld", c.dir + "/err.txt", why, [port] {
        int status = 0;
        rigctl(port, "f", status);
        return status == 0;
    });
    return c;
}

} // namespace testing_support

namespace testing_support {

namespace {

bool takes_connections(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    // While nobody listens on the port the connect is refused. The connection is closed without
    // sending anything.
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    // The search goes on after the inserted text, so a replacement that itself contains the
    // searched word is not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

Child start_mosquitto(int &port, std::string &why, const std::string &config,
                      const std::string &dir) {
    Child c;
    if (!on_path("mosquitto") || !on_path("mosquitto_sub")) {
        why = "mosquitto or mosquitto_sub is not installed (./test installs mosquitto and "
              "mosquitto-clients)";
        return c;
    }
    if (port == 0) port = free_tcp_port();
    c.dir = dir.empty() ? temp_dir() : dir;
    std::string text = "listener " + std::to_string(port) + " 127.0.0.1\n";
    // A plain text search: any mention of the option in config, even in a comment, suppresses the
    // default.
    if (config.find("allow_anonymous") == std::string::npos) text += "allow_anonymous true\n";
    // Run as root, mosquitto would become the user "mosquitto", who cannot read the test's
    // private directories.
    if (geteuid() == 0) text += "user root\n";
    text += replaced(config, "DIR", c.dir);
    write_file(c.dir + "/mosquitto.conf", text);
    c.pid = spawn({"mosquitto", "-c", c.dir + "/mosquitto.conf"}, c.dir, {}, c.dir + "/out.txt",
                  c.dir + "/log.txt");
    answers_within_15_s(c, "mosquitto", c.dir + "/log.txt", why,
                        [port] { return takes_connections(port); });
    return c;
}

Child start_mosquitto_sub(int port, const std::vector<std::string> &args,
                          const std::string &probe_topic, std::string &why,
                          const std::vector<std::string> &login) {
    Child c;
    c.dir = temp_dir();
    std::vector<std::string> argv = {"mosquitto_sub", "-h", "127.0.0.1", "-p",
                                     std::to_string(port)};
    argv.insert(argv.end(), login.begin(), login.end());
    argv.insert(argv.end(), args.begin(), args.end());
    std::string probe_login;
    // The probe goes through a shell, so the login words are quoted for it; a word must not hold a
    // single quote. The subscriber gets the same words directly as arguments.
    for (const std::string &word : login)
        probe_login += " '" + word + "'";
    c.pid = spawn(argv, c.dir, {}, c.dir + "/out.txt", c.dir + "/err.txt");
    // Until it is subscribed a message is not for it: the probe is sent until one arrives.
    answers_within_15_s(c, "mosquitto_sub", c.dir + "/err.txt", why, [&] {
        int status;
        // Sent again on each try, so out.txt may hold several probes before the test's own
        // messages. The subscriber's output format must show the payload, or "probe" is not found.
        run_command("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port) + probe_login +
                        " -q 1 -t " + probe_topic + " -m probe",
                    {}, status);
        usleep(100000);
        return read_file(c.dir + "/out.txt").find("probe") != std::string::npos;
    });
    return c;
}

} // namespace testing_support

// ---- Playback through the real driver and card, in process.

#include <algorithm>
#include <cstring>

#include "platform/dos.h"
#include "platform/host/audio/card_setup.h"
#include "shell/screens.h"
#include "sound/sb16.h"

namespace testing_support {

// The order matters: the card is installed in the new machine before the DMA buffer is allocated
// and cleared. The machine side takes ownership of the recorder, so recorder is a plain pointer
// that must not be deleted here.
void PlaybackFixture::start() {
    auto &m = fresh_machine();
    auto sink = std::make_unique<PlaybackRecorder>();
    recorder = sink.get();
    machine::install_card(m, machine::Sb16::Config{}, nullptr, std::move(sink));
    allocdma();
    std::memset(data, 0, dmabufsize);
}

// The markers cut away whatever the card plays before and after fn's samples. If the first marker
// never comes out the result is empty; if the second is missing, it runs to the end of the
// recording.
std::vector<std::int16_t> PlaybackFixture::between_markers(const std::function<void()> &fn) {
    // The largest 16-bit sample. fn must not play this value itself, because the first one found
    // after the opening marker ends the result.
    constexpr int marker = 32767;
    recorder->samples.clear();
    std::memset(data, 0, dmabufsize); // no marker left over from an earlier transfer
    basesamplerate = 11025;
    initdsp_tx();
    putdat(marker);
    fn();
    putdat(marker);
    for (int i = 0; i < 4096; ++i)
        putdat(0);
    settxdn();
    auto &s = recorder->samples;
    auto a = std::find(s.begin(), s.end(), marker);
    if (a == s.end()) return {};
    auto b = std::find(a + 1, s.end(), marker);
    return std::vector<std::int16_t>(a + 1, b);
}

// s[from .. from + n) must lie inside the vector, as nothing checks it. The result is not scaled
// by n: a steady tone of amplitude A, well away from 0 and half the rate, gives about (A * n / 2)
// squared, so compare results of the same n. At a quarter of the rate k is about 0.
double goertzel(const std::vector<std::int16_t> &s, std::size_t from, std::size_t n, double hz,
                double rate_hz) {
    double w = 2 * M_PI * hz / rate_hz, k = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        double v = s[i] + k * s1 - s2;
        s2 = s1;
        s1 = v;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

} // namespace testing_support
