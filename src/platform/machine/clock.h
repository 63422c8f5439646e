// The machine's clock: machine time in nanoseconds since boot, and the one event queue
// through which every timed device action runs.
//
// Virtual time: nothing runs on its own; advance() jumps to the earliest event and runs it
// on the caller's thread, so a run is deterministic and as fast as the host can go. The
// queue then belongs to that thread: only it schedules, cancels and advances (any thread
// may read the time), so the queue is not locked.
// Real time: virtual time paced by the wall clock. An event never runs before the wall
// clock reaches its time, and runs with machine time at that time; code running between
// events sees the time the last one left, as on the virtual clock. While nothing is due,
// machine time is the wall clock's (never past an event still pending), and it never goes
// back. Events run in bursts: each may run late by its slack (a capture block's end, which
// only paces the card, by up to a burst), none whose wall timing is heard or seen (a
// delay's end, a script's deadline, playback) does. The thread waiting in
// wait_for_events() (the system's thread, halted) wakes at the earliest event's time plus
// its slack, when captured audio comes (poke()) or when a key is pushed, and runs
// everything that is due then, one event per return, in order. A system that comes back
// from an absence longer than an event's slack and a grace first has all such events run
// at once, as the card ran on without it. The device thread is only a backstop: it runs
// events without slack while no thread waits, and those with slack half a second late
// (a system that never comes back to wait).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

namespace machine {

using nanoseconds_t = std::int64_t;
constexpr nanoseconds_t ns_per_second = 1'000'000'000;
constexpr nanoseconds_t ns_per_ms = 1'000'000;

class Clock {
  public:
    enum class Kind { real, virtual_time };
    using EventId = std::uint64_t;

    // What an event runs: a small callable held by value, such as a lambda that captures a
    // device's pointer and a word. Scheduling one allocates nothing.
    class Action {
      public:
        static constexpr std::size_t capacity = 16;
        Action() = default;
        template <class F>
        requires(!std::is_same_v<F, Action> && std::is_invocable_v<const F &> &&
                 std::is_trivially_copyable_v<F> && sizeof(F) <= capacity &&
                 alignof(F) <= alignof(std::uint64_t)) Action(F f)
            : call_(&call<F>) { // a lambda converts implicitly
            ::new (static_cast<void *>(storage_)) F(f);
        }
        void operator()() const { call_(storage_); }
        explicit operator bool() const { return call_ != nullptr; }

      private:
        template <class F> static void call(const unsigned char *storage) {
            (*std::launder(reinterpret_cast<const F *>(storage)))();
        }
        void (*call_)(const unsigned char *) = nullptr;
        alignas(std::uint64_t) unsigned char storage_[capacity]{};
    };

    explicit Clock(Kind kind);
    ~Clock();
    Clock(const Clock &) = delete;
    Clock &operator=(const Clock &) = delete;

    Kind kind() const { return kind_; }
    bool is_virtual() const { return kind_ == Kind::virtual_time; }
    nanoseconds_t now() const;
    // The host's wall clock since the clock's epoch (real time); now() on virtual time. For
    // host threads stamping what happened on their side (the trace, a delay's wall end).
    nanoseconds_t host_now() const;

    // How late a burst may run an event whose timing only paces a device: while something
    // shows the screen (the window, the page), so that it moves on smoothly; and while
    // nothing does, where a wake of the process costs more than the work of its halves.
    static constexpr nanoseconds_t burst_slack = 50 * ns_per_ms;
    static constexpr nanoseconds_t unwatched_burst_slack = 200 * ns_per_ms;
    nanoseconds_t burst() const { return burst_; }
    void set_burst(nanoseconds_t slack) { burst_ = slack; } // before the clock starts
    // An event with slack still pending this much after its slack's end was the system's
    // absence, not a burst: a thread that comes back to wait runs all such at once, as the
    // card ran them while the system was busy.
    static constexpr nanoseconds_t burst_grace = 50 * ns_per_ms;
    // The device thread runs an event with slack only this long after its slack's end: the
    // system that never comes back to wait (a hung screen) still has its card run.
    static constexpr nanoseconds_t burst_backstop = 500 * ns_per_ms;

    // Runs action at machine time `at`; on the real clock it may run up to `slack` late
    // (ignored on virtual time). Scheduling into the past is a device bug and throws
    // std::logic_error on virtual time. Events due at the same instant run in scheduling
    // order.
    EventId schedule(nanoseconds_t at, Action action, nanoseconds_t slack = 0);
    // The event will not run. An event that has run, or was cancelled, is left alone.
    void cancel(EventId id);
    bool idle() const; // no event pending

    // Virtual time: advance to the earliest pending event and run it. Returns false when
    // nothing is pending (time stands still).
    bool advance();

    // Runs after every event, outside the event's own locks (interrupt delivery).
    void set_after_event(Action hook) { after_event_ = hook; }
    // Wraps the running of one event (the machine takes its device lock there).
    void set_event_guard(std::function<void(const Action &)> guard) { guard_ = std::move(guard); }

    // Real time: start and stop the device thread that runs due events.
    void start();
    void stop();

    // Real time: the calling thread runs the events that fall due (see above) and returns
    // after the first it ran, when wake_waiters() is called (from another thread) or when
    // the wall clock reaches `until`. Meanwhile the device thread sleeps.
    void wait_for_events(std::chrono::steady_clock::time_point until);
    void wake_waiters();
    // Real time: captured audio came: a waiting thread runs what is due now rather than at
    // its slack's end, and the wait goes on. While the burst is the long one (nothing shows
    // the screen) the halves wait for its end instead: one wake for several chunks.
    void poke();

  private:
    // The pending events, a binary heap on (at, id) with the earliest on top; only a few
    // are pending at once, so a cancellation looks for its event in place.
    struct Event {
        nanoseconds_t at;
        EventId id;
        Action action;
        nanoseconds_t slack = 0;
    };
    struct Later {
        bool operator()(const Event &a, const Event &b) const {
            return a.at != b.at ? a.at > b.at : a.id > b.id;
        }
    };
    std::unique_lock<std::mutex> lock_queue() const; // real time only: locked
    Event pop_locked();
    void run(const Event &event);
    // Real time: whose deadline an event is run by. The waiting thread (the system's,
    // halted): at its time, or, asleep, by its time and slack. The system coming back from
    // an absence: events past their slack and the grace. The device thread: events without
    // slack at their time while no thread waits, events with slack after the backstop.
    enum class Deadline { waiter, absent, device };
    // Runs the earliest event if the wall clock is at or past that deadline of some pending
    // event (the waiter: the earliest's own time); false if none is.
    bool run_due(Deadline whose);
    // The earliest wall time at which some pending event must have run by that rule; -1
    // when none is pending. *exact: it is an event's own time (no slack).
    nanoseconds_t deadline_locked(Deadline whose, bool *exact = nullptr) const;
    void queue_changed_locked(); // the earliest event's time for now(), without the lock
    void device_thread();
    void set_timer_locked(); // the device thread's timer, to its deadline or off

    Kind kind_;
    nanoseconds_t burst_ = burst_slack;
    // Virtual time: written by the thread that advances. Real time: the time the last event
    // ran at, or the latest time now() gave out, whichever is later (never goes back).
    mutable std::atomic<nanoseconds_t> virtual_now_{0};
    std::atomic<nanoseconds_t> earliest_at_{-1}; // real time: the earliest pending; -1: none
    mutable std::atomic<bool> after_run_{false}; // real time: an event moved the time last
    std::chrono::steady_clock::time_point epoch_;
    mutable std::mutex mutex_;
    std::condition_variable changed_; // for threads in wait_for_events()
    std::mutex running_; // held while a thread takes the earliest event and runs it, in order
    std::vector<Event> queue_;
    EventId next_id_ = 1;
    Action after_event_;
    std::function<void(const Action &)> guard_;
    std::thread thread_;
    bool stopping_ = false;
    int timer_fd_ = -1;               // the device thread sleeps in a read of it
    int waiters_ = 0;                 // threads in wait_for_events()
    std::uint64_t wakes_ = 0;         // counts wake_waiters()
    nanoseconds_t timer_at_ = -1;     // what the timer is set to (-1: off)
    bool timer_exact_ = false;        // for the time of an event without slack
    nanoseconds_t waiter_until_ = -1; // where the waiters sleep to (-1: none sleeps)
};

} // namespace machine
