/*
 * A queue of key codes guarded by one mutex, with a condition variable that wakes sleepers when a
 * key is pushed or wake() is called. Pushing and taking keys can skip the mutex in single-thread
 * mode; the waits cannot.
 */
#include "platform/machine/keyboard.h"

namespace machine {

std::unique_lock<std::mutex> Keyboard::lock_keys() const {
    // A deferred lock owns nothing, so callers hold the same type either way and its destructor
    // unlocks only what was locked.
    if (one_thread_) return std::unique_lock<std::mutex>(mutex_, std::defer_lock);
    return std::unique_lock<std::mutex>(mutex_);
}

bool Keyboard::push_host(std::uint16_t code) {
    if (code == 0) return false;
    auto lock = lock_keys();
    // Queued script keys count too: with 15 of them waiting, a host key is refused.
    if (keys_.size() >= host_capacity) return false;
    keys_.push_back(code);
    arrived_.notify_all();
    return true;
}

void Keyboard::push_script(std::uint16_t code) {
    if (code == 0) return;
    auto lock = lock_keys();
    keys_.push_back(code);
    arrived_.notify_all();
}

bool Keyboard::peek(std::uint16_t &code) const {
    auto lock = lock_keys();
    if (keys_.empty()) return false;
    code = keys_.front();
    return true;
}

bool Keyboard::pop(std::uint16_t &code) {
    auto lock = lock_keys();
    if (keys_.empty()) return false;
    code = keys_.front();
    keys_.pop_front();
    return true;
}

bool Keyboard::empty() const {
    auto lock = lock_keys();
    return keys_.empty();
}

void Keyboard::clear() {
    auto lock = lock_keys();
    keys_.clear();
}

void Keyboard::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    arrived_.wait_until(lock, deadline, [this] { return !keys_.empty(); });
}

void Keyboard::wait() {
    std::unique_lock lock(mutex_);
    // Sampled under the lock, so only a wake() after this point ends the wait; a spurious wakeup
    // changes neither condition and sleeps on.
    std::uint64_t wakes = wakes_;
    arrived_.wait(lock, [&] { return !keys_.empty() || wakes_ != wakes; });
}

void Keyboard::wake() {
    std::lock_guard lock(mutex_);
    ++wakes_;
    arrived_.notify_all();
}

} // namespace machine
