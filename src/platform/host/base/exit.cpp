#include "platform/host/base/exit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace host {

namespace {
constexpr int incomplete_output_status = 4;

std::mutex hooks_mutex;
std::atomic<bool> hooks_running{false};
std::atomic<bool> output_lost{false};
std::vector<std::function<void(int)>> &hooks() {
    static auto *list = new std::vector<std::function<void(int)>>;
    return *list;
}

void run_hooks(int status, void *) {
    hooks_running = true;
    std::vector<std::function<void(int)>> list;
    {
        std::lock_guard lock(hooks_mutex);
        list.swap(hooks());
    }
    for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)(status);
    // exit() cannot be called again from here: the status is changed by ending the process
    // now, once every stream has been flushed as exit would have done.
    if (exit_status(status) != status) {
        std::fflush(nullptr);
        _exit(exit_status(status));
    }
}
} // namespace

void at_exit(std::function<void(int)> hook) {
    std::lock_guard lock(hooks_mutex);
    hooks().push_back(std::move(hook));
}

bool exiting() { return hooks_running; }

void install_exit_handler() {
    static bool installed = false;
    if (!installed) on_exit(run_hooks, nullptr);
    installed = true;
}

void output_incomplete() { output_lost = true; }

int exit_status(int status) {
    return status == 0 && output_lost ? incomplete_output_status : status;
}

} // namespace host
