// The real clock's two ways of running events: on a thread waiting for them (the system's
// thread halted) and on the clock's own thread while no one waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/machine/clock.h"

namespace {

using machine::Clock;
using machine::ns_per_ms;
using steady = std::chrono::steady_clock;

// Long enough never to be reached when the clock works; a fault fails instead of hanging.
constexpr auto never = std::chrono::seconds(60);

struct Ran {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    void operator()(int n) {
        std::lock_guard lock(mutex);
        order.push_back(n);
        threads.push_back(std::this_thread::get_id());
    }
};

TEST(RealClockWaits, WaitingThreadRunsTheDueEventsInOrderItself) {
    Clock clock(Clock::Kind::real);
    clock.start();
    Ran ran;
    // The first event lies well after the wait begins: until a thread waits, the clock's
    // own thread would run an event due (a loaded machine may hold this one back a while).
    machine::nanoseconds_t t0 = clock.now() + 250 * ns_per_ms;
    // Scheduled out of order; the two at the same instant keep their scheduling order.
    clock.schedule(t0 + 30 * ns_per_ms, [&] {
        ran(4);
        clock.wake_waiters();
    });
    clock.schedule(t0 + 10 * ns_per_ms, [&] { ran(1); });
    clock.schedule(t0 + 20 * ns_per_ms, [&] { ran(2); });
    clock.schedule(t0 + 20 * ns_per_ms, [&] { ran(3); });
    Clock::EventId dropped = clock.schedule(t0 + 15 * ns_per_ms, [&] { ran(99); });
    clock.cancel(dropped);
    // Each wait ends with an event's wake or at its end; the last event wakes it for good.
    auto give_up = steady::now() + never;
    while (steady::now() < give_up) {
        clock.wait_for_events(give_up);
        std::lock_guard lock(ran.mutex);
        if (!ran.order.empty() && ran.order.back() == 4) break;
    }
    clock.stop();
    EXPECT_EQ(ran.order, (std::vector<int>{1, 2, 3, 4}));
    for (std::thread::id id : ran.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(RealClockWaits, ClockThreadTakesOverWhenNoOneWaits) {
    Clock clock(Clock::Kind::real);
    clock.start();
    Ran ran;
    std::promise<void> done;
    machine::nanoseconds_t t0 = clock.now();
    // One event taken by a waiter, then one due after the waiter has gone: the clock's
    // thread, set aside during the wait, must wake for it.
    clock.schedule(t0 + 5 * ns_per_ms, [&] {
        ran(1);
        clock.wake_waiters();
    });
    clock.schedule(t0 + 40 * ns_per_ms, [&] {
        ran(2);
        done.set_value();
    });
    clock.wait_for_events(steady::now() + never);
    EXPECT_EQ(done.get_future().wait_for(never), std::future_status::ready);
    clock.stop();
    ASSERT_EQ(ran.order, (std::vector<int>{1, 2}));
    EXPECT_EQ(ran.threads[0], std::this_thread::get_id());
    EXPECT_NE(ran.threads[1], std::this_thread::get_id());
}

TEST(RealClockWaits, WakeFromAnotherThreadEndsTheWait) {
    Clock clock(Clock::Kind::real);
    clock.start();
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clock.wake_waiters();
    });
    auto give_up = steady::now() + never;
    clock.wait_for_events(give_up);
    EXPECT_LT(steady::now(), give_up);
    waker.join();
    clock.stop();
}

// An event scheduled earlier than the one a sleeper sleeps for wakes it sooner: the clock's
// thread on its timer as well as a waiting thread.
TEST(RealClockWaits, EarlierEventRescheduledWhileAsleep) {
    for (bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "a waiting thread" : "the clock's thread");
        Clock clock(Clock::Kind::real);
        clock.start();
        std::atomic<bool> early{false}, late{false};
        machine::nanoseconds_t t0 = clock.now();
        clock.schedule(t0 + 60 * 1000 * ns_per_ms, [&] { late = true; });
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            clock.schedule(clock.now() + ns_per_ms, [&] {
                early = true;
                clock.wake_waiters();
            });
        });
        if (waiting) {
            clock.wait_for_events(steady::now() + never);
        } else {
            auto give_up = steady::now() + never;
            while (!early && steady::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        other.join();
        EXPECT_TRUE(early);
        EXPECT_FALSE(late);
        clock.stop();
    }
}

} // namespace

// The pacing rules of bursts: an event with slack never runs before its time, runs with
// the time at its own, and the waiter leaves it until its slack has passed unless the host
// pokes; then it runs everything due in order, one event per return, and time never goes
// back.
TEST(RealClockWaits, BurstsRunDueEventsInOrderAtTheirOwnTimes) {
    Clock clock(Clock::Kind::real);
    clock.start();
    struct Seen {
        machine::nanoseconds_t at, time, wall;
    };
    std::vector<Seen> seen;
    struct Note {
        Clock *clock;
        std::vector<Seen> *seen;
    } note{&clock, &seen};
    machine::nanoseconds_t t0 = clock.now();
    constexpr machine::nanoseconds_t slack = 40 * ns_per_ms;
    for (int k = 1; k <= 6; ++k) {
        machine::nanoseconds_t at = t0 + k * 5 * ns_per_ms;
        clock.schedule(
            at,
            [n = &note, at] {
                n->seen->push_back({at, n->clock->now(), n->clock->host_now()});
            },
            slack);
    }
    // Untouched, the waiter sleeps until the first event's slack has passed, then takes
    // the five due by then one per return (between them time stays where each left it).
    std::vector<machine::nanoseconds_t> between;
    while (seen.size() < 5) {
        clock.wait_for_events(steady::now() + never);
        between.push_back(clock.now());
    }
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_GE(seen[0].wall, t0 + 5 * ns_per_ms + slack);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].time, seen[i].at) << i;
        EXPECT_GE(seen[i].wall, seen[i].at) << i; // never before its time
        if (i + 1 < seen.size()) {
            EXPECT_EQ(between[i], seen[i].at) << i;
        }
        if (i > 0) {
            EXPECT_LE(between[i - 1], between[i]);
        }
    }
    // A poke makes the waiter take the sixth as soon as it is due, not at its slack's end.
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clock.poke();
    });
    machine::nanoseconds_t before = clock.now();
    clock.wait_for_events(steady::now() + never);
    host.join();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_GE(seen[5].time, before);
    EXPECT_LT(seen[5].wall, seen[5].at + slack);
    // Nothing pending: the time is the wall clock's again.
    EXPECT_GE(clock.now(), seen[5].wall);
    clock.stop();
}

// The device thread leaves an event with slack to a waiter's burst: with no one waiting
// it takes it only once the slack and the grace have passed; one without slack on time.
TEST(RealClockWaits, DeviceThreadTakesOnlyOverdueEventsWithSlack) {
    Clock clock(Clock::Kind::real);
    clock.start();
    std::promise<machine::nanoseconds_t> slack_ran, on_time_ran;
    machine::nanoseconds_t t0 = clock.now();
    clock.schedule(
        t0 + 5 * ns_per_ms, [&] { slack_ran.set_value(clock.host_now()); }, Clock::burst_slack);
    clock.schedule(t0 + 200 * ns_per_ms + Clock::burst_slack + Clock::burst_grace,
                   [&] { on_time_ran.set_value(clock.host_now()); });
    machine::nanoseconds_t slack_wall = slack_ran.get_future().get();
    machine::nanoseconds_t on_time_wall = on_time_ran.get_future().get();
    EXPECT_GE(slack_wall, t0 + 5 * ns_per_ms + Clock::burst_slack + Clock::burst_grace);
    EXPECT_GE(on_time_wall, t0 + 200 * ns_per_ms + Clock::burst_slack + Clock::burst_grace);
    clock.stop();
}
