#include "support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testing_support {

machine::Machine &fresh_machine(machine::Clock::Kind clock) {
    machine::Machine::Config config;
    config.clock = clock;
    config.headless = true;
    machine::install_machine(std::make_unique<machine::Machine>(config));
    return machine::pc();
}

std::string temp_dir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mthell-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    return buffer.data();
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

RunResult run_mthell(const std::vector<std::string> &args, const std::string &dir,
               const std::string &stdin_text, int timeout_seconds) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        std::string binary = MTHELL_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copy = args;
        for (auto &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult run;
    size_t written = 0;
    int in_fd = in_pipe[1];
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    if (stdin_text.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    bool out_open = true, err_open = true, killed = false;
    signal(SIGPIPE, SIG_IGN);
    while (out_open || err_open) {
        std::vector<pollfd> fds;
        if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
        if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
        if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count());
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
                if (n < 0 || written == stdin_text.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t n = read(p.fd, buffer, sizeof buffer);
            std::string &sink = p.fd == out_pipe[0] ? run.out : run.err;
            if (n > 0)
                sink.append(buffer, size_t(n));
            else {
                if (p.fd == out_pipe[0]) out_open = false;
                else err_open = false;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

RunResult run_script(const std::string &dir, const std::string &script,
               const std::vector<std::string> &extra_args, int timeout_seconds) {
    std::vector<std::string> args = {"--display", "headless", "--clock", "virtual", "--keys", "-"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return run_mthell(args, dir, script, timeout_seconds);
}

} // namespace testing_support
