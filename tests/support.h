// Shared test support: a fresh virtual machine for in-process tests, temporary
// directories, files, and runs of the real mthell binary.
#pragma once

#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace testing_support {

// Installs a new machine as the run's machine (the previous one is abandoned).
machine::Machine &fresh_machine(machine::Clock::Kind clock = machine::Clock::Kind::virtual_time);

// A new empty directory under the system's temporary directory.
std::string temp_dir();

std::string read_file(const std::string &path);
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

} // namespace testing_support
