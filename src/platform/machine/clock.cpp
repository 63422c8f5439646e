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

nanoseconds_t Clock::now() const {
    if (kind_ == Kind::virtual_time) return virtual_now_.load(std::memory_order_relaxed);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now() - epoch_)
        .count();
}

std::unique_lock<std::mutex> Clock::lock_queue() const {
    if (kind_ == Kind::virtual_time) return std::unique_lock<std::mutex>(mutex_, std::defer_lock);
    return std::unique_lock<std::mutex>(mutex_);
}

Clock::EventId Clock::schedule(nanoseconds_t at, Action action) {
    auto lock = lock_queue();
    if (kind_ == Kind::virtual_time) {
        nanoseconds_t now = virtual_now_.load(std::memory_order_relaxed);
        if (at < now)
            throw std::logic_error("clock: event scheduled " + std::to_string(now - at) +
                                   " ns in the past");
    }
    EventId id = next_id_++;
    queue_.push_back(Event{at, id, action});
    std::push_heap(queue_.begin(), queue_.end(), Later{});
    // Only a new earliest event changes when a sleeping thread must wake.
    if (kind_ == Kind::real && queue_.front().id == id) {
        changed_.notify_all();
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
    if (kind_ == Kind::real && earliest) {
        changed_.notify_all();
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
    return event;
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
        at = queue_.front().at;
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
        if (queue_.empty() || queue_.front().at > now()) return false;
        event = pop_locked();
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
            if (!queue_.empty() && queue_.front().at <= now()) continue;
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
        auto now = std::chrono::steady_clock::now();
        auto due = queue_.empty() ? until : epoch_ + std::chrono::nanoseconds(queue_.front().at);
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
