#include "platform/machine/clock.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace machine {

namespace {
// Room for the events a run has pending at once (a card's block end, a delay, a script
// deadline), so the queue does not grow while the machine runs.
constexpr std::size_t usual_pending = 16;
} // namespace

Clock::Clock(Kind kind) : kind_(kind), epoch_(std::chrono::steady_clock::now()) {
    queue_.reserve(usual_pending);
}

Clock::~Clock() { stop(); }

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
    if (kind_ == Kind::real) changed_.notify_all();
    return id;
}

void Clock::cancel(EventId id) {
    auto lock = lock_queue();
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [id](const Event &event) { return event.id == id; });
    if (it == queue_.end()) return;
    *it = queue_.back();
    queue_.pop_back();
    std::make_heap(queue_.begin(), queue_.end(), Later{});
    if (kind_ == Kind::real) changed_.notify_all();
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
    stopping_ = false;
    thread_ = std::thread([this] { device_thread(); });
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
        if (queue_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto due = epoch_ + std::chrono::nanoseconds(queue_.front().at);
        if (std::chrono::steady_clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        Event event = pop_locked();
        lock.unlock();
        run(event);
        lock.lock();
    }
}

} // namespace machine
