#include "platform/machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/time.h>

#include "platform/machine/dma8237.h"
#include "platform/machine/keycodes.h"
#include "platform/machine/sb16.h"

namespace machine {

namespace {
// A headless run whose script is used up may keep polling a keyboard that will never
// deliver again (a receive screen left running). After this much run time of polling
// without a key it is treated like a wait for a key that can no longer come.
constexpr nanoseconds_t idle_poll_limit = 10 * ns_per_second;

// Real time: how long a wait for a key sleeps before it looks at the script again where no
// event (a key, the script's own deadline, a device's) comes sooner.
constexpr auto real_wait_slice = std::chrono::milliseconds(50);
// A halt or a delay runs the machine's events itself and ends at each interrupt; this only
// bounds how late the script and the wait-point hooks are looked at where none comes.
constexpr auto real_halt_slice = std::chrono::milliseconds(100);

thread_local int cli_depth = 0;
} // namespace

namespace detail {
Machine *installed_machine = nullptr;

void machine_not_built() {
    std::fprintf(stderr, "mthell: the machine was used before it was built\n");
    std::abort();
}
} // namespace detail

// The machine lives until the process ends: exit handlers and device threads may still
// reach it, so it is never destroyed.
void install_machine(std::unique_ptr<Machine> machine) {
    detail::installed_machine = machine.release();
}

void poke_machine() {
    if (Machine *m = built_machine()) m->clock.poke();
}

Machine::Machine(const Config &c)
    : config(c), clock(c.clock), one_thread(c.clock == Clock::Kind::virtual_time) {
    memory.set_one_thread(one_thread);
    clock.set_burst(c.burst);
    pic.attach(bus);
    dma = std::make_unique<Dma8237>(memory);
    dma->attach(bus);
    // The real clock's device thread runs events while the system runs: they take turns
    // at the devices. On the virtual clock the system's thread runs each event itself.
    if (!one_thread)
        clock.set_event_guard([this](const Clock::Action &action) {
            std::lock_guard lock(devices);
            action();
        });
    clock.set_after_event([this] { deliver_interrupts(); });
    // Headless on the virtual clock, only the system's thread reaches the keyboard buffer:
    // no window, no page pushes keys from its own thread.
    keyboard.set_one_thread(one_thread && c.headless);
}

Machine::~Machine() { clock.stop(); }

void Machine::cli() {
    if (cli_depth++ == 0) {
        if (!one_thread) gate_.lock();
        interrupt_flag_ = false;
    }
}

void Machine::sti() {
    if (cli_depth == 0) return;
    if (--cli_depth == 0) {
        interrupt_flag_ = true;
        if (!one_thread) gate_.unlock();
        deliver_interrupts();
    }
}

void Machine::deliver_interrupts() {
    if (cli_depth > 0) return; // this thread holds interrupts off
    if (one_thread) {
        // Only this thread reaches the PIC and runs routines, and no one waits on halted_.
        while (interrupt_flag_.load(std::memory_order_relaxed)) {
            int vector = pic.acknowledge();
            if (vector < 0) return;
            if (void (*routine)() = vectors[vector]) routine();
            // Other threads only read the count: no locked add.
            delivered_.store(delivered_.load(std::memory_order_relaxed) + 1,
                             std::memory_order_relaxed);
        }
        return;
    }
    for (;;) {
        std::lock_guard gate(gate_);
        if (!interrupt_flag_) return;
        int vector;
        {
            std::lock_guard lock(devices);
            vector = pic.acknowledge();
        }
        if (vector < 0) return;
        if (void (*routine)() = vectors[vector]) routine();
        delivered_.fetch_add(1);
        if (!clock.is_virtual()) clock.wake_waiters();
    }
}

void Machine::wait_point() {
    if (quit_requested_) quit_key_ready_ = true;
    if (feeder) feeder->at_wait_point();
    for (const auto &hook : wait_point_hooks_) hook();
}

void Machine::halt() {
    wait_point();
    if (clock.is_virtual()) {
        if (!clock.advance()) {
            std::fprintf(stderr, "mthell: the system halted with nothing left to wake it\n");
            std::exit(1);
        }
        return;
    }
    // The halted thread runs the events that fall due itself (the interrupt routines among
    // them), as a CPU takes interrupts in hlt: one thread wakes for each, not two.
    // Never sooner than the burst's end, which would wake it for nothing.
    auto slice = std::max<std::chrono::nanoseconds>(
        real_halt_slice, std::chrono::nanoseconds(clock.burst() + Clock::burst_grace));
    clock.wait_for_events(std::chrono::steady_clock::now() + slice);
}

std::uint16_t Machine::wait_key() {
    for (;;) {
        std::uint16_t code;
        if (keyboard.pop(code)) {
            idle_poll_since_ = -1;
            return code;
        }
        wait_point();
        if (!keyboard.empty()) continue;
        if (quit_requested_) {
            quit_key_ready_ = false;
            return key_esc;
        }
        if (config.headless && (!feeder || feeder->exhausted())) script_ended();
        if (clock.is_virtual() && config.headless) {
            // Only the script can bring a key: move time on to its next command.
            if (!clock.advance()) script_ended();
        } else if (feeder && !feeder->exhausted()) {
            // The script's deadlines are events, and a host key ends the wait: this thread
            // runs the devices' events meanwhile, as when halted.
            clock.wait_for_events(std::chrono::steady_clock::now() + real_wait_slice);
        } else {
            keyboard.wait(); // only the host keyboard (or a quit) can end this wait
        }
    }
}

bool Machine::poll_key(std::uint16_t &code) {
    if (keyboard.peek(code)) {
        idle_poll_since_ = -1;
        return true;
    }
    if (feeder) feeder->no_key_ready();
    if (quit_requested_ && quit_key_ready_) {
        code = key_esc;
        return true;
    }
    if (config.headless && (!feeder || feeder->exhausted())) {
        nanoseconds_t now = clock.now();
        if (idle_poll_since_ < 0) idle_poll_since_ = now;
        else if (now - idle_poll_since_ > idle_poll_limit) script_ended();
    }
    return false;
}

void Machine::sleep(nanoseconds_t duration) {
    if (clock.is_virtual()) {
        nanoseconds_t until = clock.now() + duration;
        clock.schedule(until, [] {});
        while (clock.now() < until) {
            wait_point();
            if (!clock.advance()) break;
        }
        return;
    }
    // The delay keeps its length on the wall clock (a beep, a Morse element), however far
    // behind a burst left the machine's time: it ends at an event of its own, without slack.
    nanoseconds_t until = clock.host_now() + duration;
    Clock::EventId end = clock.schedule(until, [] {});
    for (;;) {
        wait_point();
        nanoseconds_t left = until - clock.now();
        // A stopped clock runs no event: the wall clock ends the delay then.
        if (left <= 0 || clock.host_now() >= until + real_halt_slice.count() * ns_per_ms) break;
        clock.wait_for_events(
            std::chrono::steady_clock::now() +
            std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(left), real_halt_slice));
    }
    clock.cancel(end);
}

bool Machine::push_host_key(std::uint16_t code) {
    bool taken = keyboard.push_host(code);
    if (!clock.is_virtual()) clock.wake_waiters();
    return taken;
}

void Machine::request_quit() {
    quit_key_ready_ = true;
    quit_requested_ = true;
    keyboard.wake();
    if (!clock.is_virtual()) clock.wake_waiters();
}

long Machine::time_of_day_hundredths() const {
    if (clock.is_virtual())
        return (config.start_seconds * 100L + clock.now() / (10 * ns_per_ms)) % (24L * 3600 * 100);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    std::tm parts;
    if (config.utc)
        gmtime_r(&tv.tv_sec, &parts);
    else
        localtime_r(&tv.tv_sec, &parts);
    return ((parts.tm_hour * 60L + parts.tm_min) * 60 + parts.tm_sec) * 100 + tv.tv_usec / 10000;
}

void Machine::script_ended() {
    std::fflush(stdout);
    std::fprintf(stderr, "key script ended while waiting for a key\n");
    std::exit(3);
}

} // namespace machine
