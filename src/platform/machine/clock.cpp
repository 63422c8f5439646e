#include "platform/machine/clock.h"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/timerfd.h>
#include <unistd.h>

namespace machine {

Clock::Clock(Kind kind) : kind_(kind), epoch_(std::chrono::steady_clock::now()) {}

Clock::~Clock() {
    stop();
    if (timer_fd_ >= 0) close(timer_fd_);
}

nanoseconds_t Clock::now() const {
    if (kind_ == Kind::virtual_time) {
        std::lock_guard lock(mutex_);
        return virtual_now_;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now() - epoch_)
        .count();
}

Clock::EventId Clock::schedule(nanoseconds_t at, Action action) {
    std::lock_guard lock(mutex_);
    if (kind_ == Kind::virtual_time && at < virtual_now_)
        throw std::logic_error("clock: event scheduled " + std::to_string(virtual_now_ - at) +
                               " ns in the past");
    EventId id = next_id_++;
    queue_.push(Event{at, id, std::move(action)});
    // Only a new earliest event changes when a sleeping thread must wake.
    if (kind_ == Kind::real && queue_.top().id == id) {
        changed_.notify_all();
        set_timer_locked();
    }
    return id;
}

void Clock::cancel(EventId id) {
    std::lock_guard lock(mutex_);
    cancelled_.insert(id); // a thread woken for it finds nothing due and sleeps again
}

bool Clock::pop_cancelled_locked() {
    bool any = false;
    while (!queue_.empty() && cancelled_.count(queue_.top().id)) {
        cancelled_.erase(queue_.top().id);
        queue_.pop();
        any = true;
    }
    return any;
}

bool Clock::idle() const {
    std::lock_guard lock(mutex_);
    auto &self = const_cast<Clock &>(*this);
    self.pop_cancelled_locked();
    return queue_.empty();
}

void Clock::run(Event &event) {
    if (guard_)
        guard_(event.action);
    else
        event.action();
    if (after_event_) after_event_();
}

bool Clock::advance() {
    Event event;
    {
        std::lock_guard lock(mutex_);
        pop_cancelled_locked();
        if (queue_.empty()) return false;
        event = queue_.top();
        queue_.pop();
        if (event.at > virtual_now_) virtual_now_ = event.at;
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

// The device thread's timer: at the earliest event while no other thread waits for the
// events, at once when stopping, else off. steady_clock is CLOCK_MONOTONIC.
void Clock::set_timer_locked() {
    if (timer_fd_ < 0) return;
    nanoseconds_t at = -1;
    if (stopping_)
        at = 0;
    else if (waiters_ == 0 && !queue_.empty())
        at = queue_.top().at;
    if (at == timer_at_) return;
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
}

bool Clock::run_due() {
    std::lock_guard running(running_);
    Event event;
    {
        std::lock_guard lock(mutex_);
        pop_cancelled_locked();
        if (queue_.empty() || queue_.top().at > now()) return false;
        event = queue_.top();
        queue_.pop();
    }
    run(event);
    return true;
}

void Clock::device_thread() {
    for (;;) {
        if (run_due()) continue;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            pop_cancelled_locked();
            if (!queue_.empty() && queue_.top().at <= now()) continue;
            set_timer_locked();
        }
        // Sleeps until the timer goes off; while it is off (another thread takes the
        // events) this thread does not wake at all.
        std::uint64_t expirations;
        if (read(timer_fd_, &expirations, sizeof expirations) < 0) continue;
        std::lock_guard lock(mutex_);
        timer_at_ = -1;
    }
}

void Clock::wait_for_events(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    std::uint64_t wakes = wakes_;
    ++waiters_;
    set_timer_locked();
    while (wakes_ == wakes) {
        pop_cancelled_locked();
        auto now = std::chrono::steady_clock::now();
        auto due = queue_.empty() ? until : epoch_ + std::chrono::nanoseconds(queue_.top().at);
        if (due <= now && !queue_.empty() && !stopping_) { // a stopped clock runs nothing
            lock.unlock();
            run_due();
            lock.lock();
            continue;
        }
        if (now >= until) break;
        changed_.wait_until(lock, std::min(due, until));
    }
    --waiters_;
    set_timer_locked();
}

void Clock::wake_waiters() {
    std::lock_guard lock(mutex_);
    ++wakes_;
    changed_.notify_all();
}

} // namespace machine
