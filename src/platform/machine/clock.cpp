#include "platform/machine/clock.h"

#include <pthread.h>
#include <stdexcept>
#include <string>

namespace machine {

Clock::Clock(Kind kind) : kind_(kind), epoch_(std::chrono::steady_clock::now()) {}

Clock::~Clock() { stop(); }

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
    changed_.notify_all();
    return id;
}

void Clock::cancel(EventId id) {
    std::lock_guard lock(mutex_);
    cancelled_.insert(id);
    changed_.notify_all();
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
    stopping_ = false;
    thread_ = std::thread([this] { device_thread(); });
    pthread_setname_np(thread_.native_handle(), "clock"); // for top and the benchmark
}

void Clock::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Clock::device_thread() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        pop_cancelled_locked();
        if (queue_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto due = epoch_ + std::chrono::nanoseconds(queue_.top().at);
        if (std::chrono::steady_clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        Event event = queue_.top();
        queue_.pop();
        lock.unlock();
        run(event);
        lock.lock();
    }
}

} // namespace machine
