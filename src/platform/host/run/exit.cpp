/*
 * Gathers callbacks under a mutex and, from a single on_exit handler, runs them newest first with
 * the process's exit status.
 */
#include "platform/host/run/exit.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace host {

namespace {
std::mutex hooks_mutex;
std::atomic<bool> hooks_running{false};
std::vector<std::function<void(int)>> &hooks() {
    // Never deleted, so hooks can still be reached while statics are being destroyed.
    static auto *list = new std::vector<std::function<void(int)>>;
    return *list;
}

void run_hooks(int status, void *) {
    hooks_running = true;
    std::vector<std::function<void(int)>> list;
    {
        std::lock_guard lock(hooks_mutex);
        // Emptied under the lock but run after its release, so a hook that calls at_exit does not
        // deadlock.
        list.swap(hooks());
    }
    for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)(status);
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

} // namespace host
