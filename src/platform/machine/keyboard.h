// The BIOS keyboard buffer: 16-bit key codes (scan code high, character low), filled by a
// key script or the host keyboard, emptied by the system. Safe between threads, unless
// the machine says only one thread uses it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace machine {

class Keyboard {
  public:
    // A PC's buffer holds 15 keys; host key presses beyond that are dropped. Script keys
    // are queued without a limit, since the script waits for them to be read anyway.
    static constexpr std::size_t host_capacity = 15;

    // Code 0 is what the BIOS's ready test answers for an empty buffer: a key of that code
    // would look like none, stay unread for ever and hide every key behind it. The buffer
    // never takes one (push_host gives false for it, push_script drops it).
    bool push_host(std::uint16_t code); // false when the buffer is full
    void push_script(std::uint16_t code);
    bool peek(std::uint16_t &code) const;
    bool pop(std::uint16_t &code);
    bool empty() const;
    void clear();

    // Only the calling thread pushes and takes keys (headless on the virtual clock): the
    // buffer is not locked for them. Set before the system runs. The waits and wake() lock
    // as before: a stop signal's thread may wake a wait.
    void set_one_thread(bool one_thread) { one_thread_ = one_thread; }

    // Real time: sleep until a key arrives or the deadline passes.
    void wait_until(std::chrono::steady_clock::time_point deadline);
    // Real time: sleep until a key arrives or wake() is called.
    void wait();
    void wake();

  private:
    std::unique_lock<std::mutex> lock_keys() const; // locked unless one thread uses them

    bool one_thread_ = false;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::uint16_t> keys_;
    std::uint64_t wakes_ = 0;
};

} // namespace machine
