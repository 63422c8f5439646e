#include "platform/machine/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/timerfd.h>
#include <unistd.h>

namespace machine {

namespace {
// Room for the events a run has pending at once (a card's block end, a delay, a script
// deadline), so the queue does not grow while the machine runs.
constexpr std::size_t usual_pending = 16;
} // namespace

Clock::Clock(Kind kind) : kind_(kind), epoch_(std::chrono::steady_clock::now()) {
    queue_.reserve(usual_pending);
}

Clock::~Clock() {
    stop();
    if (timer_fd_ >= 0) close(timer_fd_);
}

nanoseconds_t Clock::host_now() const {
    if (kind_ == Kind::virtual_time) return virtual_now_.load(std::memory_order_relaxed);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                epoch_)
        .count();
}

nanoseconds_t Clock::now() const {
    if (kind_ == Kind::virtual_time) return virtual_now_.load(std::memory_order_relaxed);
    nanoseconds_t wall = host_now();
    nanoseconds_t earliest = earliest_at_.load(std::memory_order_acquire);
    nanoseconds_t t = virtual_now_.load(std::memory_order_acquire);
    if (earliest >= 0 && earliest <= wall) {
        // An event is due and has not run. Right after an event (a burst in progress) the
        // time is where that one left it; else the machine has waited for this one, and
        // time stands just at it until it runs.
        if (after_run_.load(std::memory_order_acquire)) return t;
        while (t < earliest &&
               !virtual_now_.compare_exchange_weak(t, earliest, std::memory_order_acq_rel)) {
        }
        return std::max(t, earliest);
    }
    // Nothing is due: the wall clock, which time does not go back from.
    while (t < wall && !virtual_now_.compare_exchange_weak(t, wall, std::memory_order_acq_rel)) {
    }
    after_run_.store(false, std::memory_order_relaxed);
    return std::max(t, wall);
}

std::unique_lock<std::mutex> Clock::lock_queue() const {
    if (kind_ == Kind::virtual_time) return std::unique_lock<std::mutex>(mutex_, std::defer_lock);
    return std::unique_lock<std::mutex>(mutex_);
}

Clock::EventId Clock::schedule(nanoseconds_t at, Action action, nanoseconds_t slack) {
    auto lock = lock_queue();
    if (kind_ == Kind::virtual_time) {
        nanoseconds_t now = virtual_now_.load(std::memory_order_relaxed);
        if (at < now)
            throw std::logic_error("clock: event scheduled " + std::to_string(now - at) +
                                   " ns in the past");
    }
    EventId id = next_id_++;
    queue_.push_back(
        Event{at, id, action, kind_ == Kind::real ? std::max<nanoseconds_t>(slack, 0) : 0});
    std::push_heap(queue_.begin(), queue_.end(), Later{});
    if (kind_ == Kind::real) {
        queue_changed_locked();
        // A sleeping waiter wakes sooner only for an event it must run sooner.
        if (waiter_until_ >= 0 && at + slack < waiter_until_) changed_.notify_all();
        set_timer_locked();
    }
    return id;
}

void Clock::cancel(EventId id) {
    auto lock = lock_queue();
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [id](const Event &event) { return event.id == id; });
    if (it == queue_.end()) return;
    bool earliest = it == queue_.begin();
    *it = queue_.back();
    queue_.pop_back();
    std::make_heap(queue_.begin(), queue_.end(), Later{});
    // A thread asleep until the cancelled event wakes for the next one instead.
    if (kind_ == Kind::real) {
        queue_changed_locked();
        if (earliest && waiter_until_ >= 0) changed_.notify_all();
        set_timer_locked();
    }
}

bool Clock::idle() const {
    auto lock = lock_queue();
    return queue_.empty();
}

Clock::Event Clock::pop_locked() {
    std::pop_heap(queue_.begin(), queue_.end(), Later{});
    Event event = queue_.back();
    queue_.pop_back();
    if (kind_ == Kind::real) {
        // The event runs with the time at its own (late or not), never going back.
        nanoseconds_t t = virtual_now_.load(std::memory_order_relaxed);
        if (event.at > t) virtual_now_.store(event.at, std::memory_order_release);
        after_run_.store(true, std::memory_order_release);
        queue_changed_locked();
    }
    return event;
}

void Clock::queue_changed_locked() {
    earliest_at_.store(queue_.empty() ? -1 : queue_.front().at, std::memory_order_release);
}

nanoseconds_t Clock::deadline_locked(Deadline whose, bool *exact) const {
    nanoseconds_t deadline = -1;
    bool at_exact = false;
    for (const Event &event : queue_) {
        nanoseconds_t d = event.at + event.slack;
        if (event.slack > 0) {
            if (whose == Deadline::absent) d += burst_grace;
            if (whose == Deadline::device) d += burst_backstop;
        } else if (whose == Deadline::absent || (whose == Deadline::device && waiters_ > 0)) {
            // The device thread ran it while the system was away; a waiting thread takes it
            // at its time.
            continue;
        }
        if (deadline < 0 || d < deadline) {
            deadline = d;
            at_exact = event.slack == 0;
        }
    }
    if (exact) *exact = at_exact;
    return deadline;
}

void Clock::run(const Event &event) {
    if (guard_)
        guard_(event.action);
    else
        event.action();
    if (after_event_) after_event_();
}

bool Clock::advance() {
    Event event;
    {
        auto lock = lock_queue();
        if (queue_.empty()) return false;
        event = pop_locked();
        if (event.at > virtual_now_.load(std::memory_order_relaxed))
            virtual_now_.store(event.at, std::memory_order_relaxed);
    }
    run(event);
    return true;
}

void Clock::start() {
    if (kind_ != Kind::real || thread_.joinable()) return;
    if (timer_fd_ < 0) timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer_fd_ < 0) {
        std::perror("mthell: the real clock's timer");
        std::exit(1);
    }
    stopping_ = false;
    timer_at_ = -1;
    thread_ = std::thread([this] { device_thread(); });
    pthread_setname_np(thread_.native_handle(), "clock"); // for top and the benchmark
}

void Clock::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        set_timer_locked();
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// The device thread's timer: at its deadline, at once when stopping, else off.
// steady_clock is CLOCK_MONOTONIC. Setting a timer is a system call, and the system's
// thread comes and goes for every half of a burst: so a timer set for an event with slack
// (its backstop) is left as it is when the deadline moves later or goes away; it then goes
// off early, and the device thread finds nothing to do and sets it again, a few times a
// second at most. A timer set for the exact time of an event without slack is moved at
// once, as a waiting thread takes that event itself.
void Clock::set_timer_locked() {
    if (timer_fd_ < 0) return;
    nanoseconds_t at = -1;
    bool exact = false;
    if (stopping_)
        at = 0;
    else
        at = deadline_locked(Deadline::device, &exact);
    if (at == timer_at_) return;
    if (timer_at_ >= 0 && !timer_exact_ && !stopping_ && (at < 0 || at > timer_at_)) return;
    itimerspec spec{};
    if (at >= 0) {
        auto t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     (epoch_ + std::chrono::nanoseconds(std::max<nanoseconds_t>(at, 0)))
                         .time_since_epoch())
                     .count();
        spec.it_value.tv_sec = t / ns_per_second;
        spec.it_value.tv_nsec = std::max<long>(t % ns_per_second, 1);
    }
    timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
    timer_at_ = at;
    timer_exact_ = exact;
}

bool Clock::run_due(Deadline whose) {
    std::lock_guard running(running_);
    Event event;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        nanoseconds_t wall = host_now();
        nanoseconds_t deadline =
            whose == Deadline::waiter ? queue_.front().at : deadline_locked(whose);
        if (deadline < 0 || deadline > wall) return false;
        event = pop_locked();
    }
    run(event);
    return true;
}

void Clock::device_thread() {
    for (;;) {
        if (run_due(Deadline::device)) continue;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            nanoseconds_t deadline = deadline_locked(Deadline::device);
            if (deadline >= 0 && deadline <= host_now()) continue;
            set_timer_locked();
        }
        // Sleeps until the timer goes off; while it is off (another thread takes the
        // events) this thread does not wake at all.
        std::uint64_t expirations;
        if (read(timer_fd_, &expirations, sizeof expirations) < 0) continue;
        std::lock_guard lock(mutex_);
        timer_at_ = -1; // a timer that went off is off
        timer_exact_ = false;
    }
}

void Clock::wait_for_events(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    std::uint64_t wakes = wakes_;
    ++waiters_;
    set_timer_locked();
    bool ran = false;
    // The system comes back from being away longer than a burst and its grace: what the card
    // did meanwhile runs now, in one go, as it would have while the system was busy (the
    // halves it did not come back for are lost, and counted at its next wait).
    while (!stopping_) {
        lock.unlock();
        bool late = run_due(Deadline::absent);
        lock.lock();
        if (!late) break;
        ran = true;
    }
    while (wakes_ == wakes && !ran) {
        // A stopped clock runs nothing.
        if (!stopping_ && !queue_.empty() && queue_.front().at <= host_now()) {
            lock.unlock();
            ran = run_due(Deadline::waiter);
            lock.lock();
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        // Asleep until the first event that may run no later, or the host's poke.
        nanoseconds_t deadline = stopping_ ? -1 : deadline_locked(Deadline::waiter);
        auto wake =
            deadline < 0 ? until : std::min(until, epoch_ + std::chrono::nanoseconds(deadline));
        waiter_until_ = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - epoch_).count();
        changed_.wait_until(lock, wake);
        waiter_until_ = -1;
    }
    --waiters_;
    set_timer_locked();
}

void Clock::wake_waiters() {
    std::lock_guard lock(mutex_);
    ++wakes_;
    changed_.notify_all();
}

void Clock::poke() {
    if (kind_ != Kind::real || burst_ > burst_slack) return;
    std::lock_guard lock(mutex_);
    if (waiter_until_ >= 0) changed_.notify_all();
}

} // namespace machine
