#include "platform/machine/keyboard.h"

namespace machine {

bool Keyboard::push_host(std::uint16_t code) {
    if (code == 0) return false;
    std::lock_guard lock(mutex_);
    if (keys_.size() >= host_capacity) return false;
    keys_.push_back(code);
    arrived_.notify_all();
    return true;
}

void Keyboard::push_script(std::uint16_t code) {
    if (code == 0) return;
    std::lock_guard lock(mutex_);
    keys_.push_back(code);
    arrived_.notify_all();
}

bool Keyboard::peek(std::uint16_t &code) const {
    std::lock_guard lock(mutex_);
    if (keys_.empty()) return false;
    code = keys_.front();
    return true;
}

bool Keyboard::pop(std::uint16_t &code) {
    std::lock_guard lock(mutex_);
    if (keys_.empty()) return false;
    code = keys_.front();
    keys_.pop_front();
    return true;
}

bool Keyboard::empty() const {
    std::lock_guard lock(mutex_);
    return keys_.empty();
}

void Keyboard::clear() {
    std::lock_guard lock(mutex_);
    keys_.clear();
}

void Keyboard::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    arrived_.wait_until(lock, deadline, [this] { return !keys_.empty(); });
}

void Keyboard::wait() {
    std::unique_lock lock(mutex_);
    std::uint64_t wakes = wakes_;
    arrived_.wait(lock, [&] { return !keys_.empty() || wakes_ != wakes; });
}

void Keyboard::wake() {
    std::lock_guard lock(mutex_);
    ++wakes_;
    arrived_.notify_all();
}

} // namespace machine
