// Running a command from a benchmark: its exit status, wall and CPU time, and the CPU time of
// it or one of its threads so far, from /proc.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ctime>
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_files.h"

// The CPU time the calling thread has used so far, in seconds.
inline double thread_cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Run {
    int status = -1;
    double cpu_s = 0, wall_s = 0;
};

// In a forked child: runs the command with the extra environment, never returns.
[[noreturn]] inline void exec_with(const std::vector<std::string> &args,
                                   const std::vector<std::string> &env) {
    for (const std::string &e : env)
        putenv(strdup(e.c_str()));
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(strdup(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Starts a server or a program to measure (in cwd unless empty) with extra environment, its
// standard streams on /dev/null and no descriptor of ours but keep_fd; stop_process ends it.
inline pid_t spawn_quiet(const std::vector<std::string> &args, const std::vector<std::string> &env,
                         const std::string &cwd = "", int keep_fd = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keep_fd) close(fd);
        exec_with(args, env);
    }
    return pid;
}

inline void stop_process(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Runs a command in cwd with extra environment, its standard input and output on /dev/null
// and its standard error in err_path when one is given, measuring its CPU time (children
// included); watch, if given, runs on a thread of its own with the command's pid meanwhile.
inline Run run(const std::vector<std::string> &args, const std::vector<std::string> &env,
               const std::string &cwd, const std::function<void(pid_t)> &watch = {},
               const std::string &err_path = "") {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (!err_path.empty()) dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        exec_with(args, env);
    }
    std::thread watcher;
    if (watch) watcher = std::thread(watch, pid);
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    if (watcher.joinable()) watcher.join();
    Run r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.cpu_s = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
              double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

// CPU seconds so far from a /proc stat file (a process's or a thread's); -1 if unreadable.
inline double stat_cpu_s(const std::string &stat_path) {
    std::string stat = read_file(stat_path);
    std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream in(stat.substr(paren + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// CPU nanoseconds so far of a whole process (its ended threads included).
inline double process_cpu_ns(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// CPU nanoseconds so far and wakeups (context switches) of the live threads of the process
// named name, from schedstat: exact to the nanosecond where /proc's stat counts ticks.
struct ThreadUse {
    double cpu_ns = -1;
    long switches = 0;
};

inline ThreadUse thread_use(pid_t pid, const std::string &name) {
    ThreadUse use;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR *d = opendir(tasks.c_str());
    if (!d) return use;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string comm = read_file(tasks + e->d_name + "/comm");
        if (comm.substr(0, comm.find('\n')) != name) continue;
        std::istringstream sched(read_file(tasks + e->d_name + "/schedstat"));
        double ns = 0;
        sched >> ns;
        use.cpu_ns = std::max(0.0, use.cpu_ns) + ns;
        std::istringstream status(read_file(tasks + e->d_name + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                use.switches += std::atol(line.c_str() + line.find(':') + 1);
    }
    closedir(d);
    return use;
}

// CPU seconds so far of the threads of the process named name; -1 if there is none.
inline double thread_cpu_s(pid_t pid, const std::string &name) {
    ThreadUse use = thread_use(pid, name);
    return use.cpu_ns < 0 ? -1 : use.cpu_ns / 1e9;
}
