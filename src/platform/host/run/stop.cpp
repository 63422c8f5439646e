#include "platform/host/run/stop.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <thread>

#include "platform/host/base/exit.h"
#include "platform/host/base/stop_wake.h"
#include "platform/host/base/trace.h"

namespace host {

namespace {

std::atomic<bool> end_now{false};

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

const char *signal_name(int signal) {
    switch (signal) {
    case SIGTERM:
        return "TERM";
    case SIGINT:
        return "INT";
    case SIGHUP:
        return "HUP";
    default:
        return "?";
    }
}

// The first stop signal stops the run in order, a second one ends it at once.
void take(int signal, int count, machine::Machine *pc) {
    trace("signal", "%s", signal_name(signal));
    if (count == 0) {
        ask_stop(); // first: an input the system waits on lets it go to the stop
        pc->request_quit();
    } else {
        end_now = true;
        pc->keyboard.wake();
    }
}

void signal_thread(machine::Machine *pc, int count) {
    sigset_t set = stop_signals();
    for (;; ++count) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        take(signal, count, pc);
    }
}

} // namespace

void block_stop_signals() {
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_stop_signals(machine::Machine &pc) {
    (void)stop_wake_fd(); // made now, before a signal needs it
    pc.add_wait_point_hook([] {
        if (end_now && !exiting()) std::exit(0);
    });
    // A signal that came while the program was starting is taken now, before the system
    // runs: the watcher may be scheduled later than a short run on the virtual clock ends.
    sigset_t set = stop_signals();
    const timespec no_wait{};
    int count = 0;
    if (int signal = sigtimedwait(&set, nullptr, &no_wait); signal > 0) take(signal, count++, &pc);
    std::thread signals(signal_thread, &pc, count);
    pthread_setname_np(signals.native_handle(), "stop-signals");
    signals.detach();
}

std::string stop_answer(const machine::Vga &vga) {
    std::lock_guard lock(vga.mutex);
    if (vga.graphics) return "";
    static const std::string entry = ". Exit Program.";
    for (int r = 0; r < machine::Vga::text_rows; ++r) {
        std::string row = vga.text_row(r);
        std::size_t at = row.find(entry);
        if (at == std::string::npos) continue;
        std::size_t first = at;
        while (first > 0 && row[first - 1] >= '0' && row[first - 1] <= '9')
            --first;
        if (first < at) return row.substr(first, at - first) + "\n";
    }
    return "";
}

} // namespace host
