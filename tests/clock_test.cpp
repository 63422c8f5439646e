// The machine's clock: the order events run in, cancellation, scheduling into the past, the
// hooks around each event, and the real clock's device thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/machine/clock.h"

namespace {

using machine::Clock;
using machine::nanoseconds_t;

// What ran, in order: each event notes its number.
struct Log {
    std::vector<int> ran;
    // The returned action holds a pointer to this Log, so the Log must stay where it is for as
    // long as one of its events can still run.
    Clock::Action note(int n) {
        return [this, n] { ran.push_back(n); };
    }
};

// Each advance() runs at most one event and returns false once nothing is pending, so this also
// runs events that other events schedule on the way. An event that kept rescheduling itself would
// never let the loop end.
void run_all(Clock &clock) {
    while (clock.advance()) {
    }
}

TEST(VirtualClock, EventsRunEarliestFirstAndInSchedulingOrderAtOneInstant) {
    Clock clock(Clock::Kind::virtual_time);
    Log log;
    // Pairs of time and number, given out of time order and with ties. Time 0 holds 6, time 100
    // holds 2 then 5, time 200 holds 4, and time 300 holds 1, 3, 7, which gives the order expected
    // below.
    const std::pair<nanoseconds_t, int> events[] = {{300, 1}, {100, 2}, {300, 3}, {200, 4},
                                                    {100, 5}, {0, 6},   {300, 7}};
    for (const auto &[at, n] : events)
        clock.schedule(at, log.note(n));
    std::vector<nanoseconds_t> times;
    // Stepped by hand instead of through run_all, to read the time after each event. Events at one
    // instant take one call each, so 100 shows up twice and 300 three times.
    while (clock.advance())
        times.push_back(clock.now());
    EXPECT_EQ(log.ran, (std::vector<int>{6, 2, 5, 4, 1, 3, 7}));
    EXPECT_EQ(times, (std::vector<nanoseconds_t>{0, 100, 100, 200, 300, 300, 300}));
    EXPECT_TRUE(clock.idle());
    EXPECT_FALSE(clock.advance()); // nothing pending: time stands still
    EXPECT_EQ(clock.now(), 300);
}

TEST(VirtualClock, AnEventScheduledByAnEventForTheSameInstantRunsAfterTheOthersDue) {
    Clock clock(Clock::Kind::virtual_time);
    Log log;
    struct Chain {
        Clock *clock;
        Log *log;
    } chain{&clock, &log};
    // The action captures only a pointer to chain, which stays valid because run_all returns
    // before chain goes out of scope.
    clock.schedule(50, [c = &chain] {
        c->log->ran.push_back(1);
        // At time 50 this asks for time 50 again, which is allowed. Event 2 was scheduled for that
        // instant earlier, so 3 queues behind it, but still ahead of 4 at time 60.
        c->clock->schedule(50, c->log->note(3));
    });
    clock.schedule(50, log.note(2));
    clock.schedule(60, log.note(4));
    run_all(clock);
    EXPECT_EQ(log.ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST(VirtualClock, SchedulingIntoThePastThrows) {
    Clock clock(Clock::Kind::virtual_time);
    clock.schedule(1000, [] {});
    // Running the event brings the clock to 1000, which makes 999 the nearest time that lies in
    // the past.
    ASSERT_TRUE(clock.advance());
    EXPECT_THROW(clock.schedule(999, [] {}), std::logic_error);
    EXPECT_TRUE(clock.idle());                    // the refused event is not pending
    EXPECT_NO_THROW(clock.schedule(1000, [] {})); // now itself is not the past
    EXPECT_FALSE(clock.idle());
}

TEST(VirtualClock, ACancelledEventNeitherRunsNorMovesTime) {
    struct Case {
        const char *what;
        // Position i stands for the event numbered i + 1 at time (i + 1) * 10, so {2} drops event
        // 3 at time 30.
        std::vector<int> cancelled; // by scheduling position
        std::vector<int> ran;
        // The time of the last event that really ran: with the one at 40 cancelled the clock stops
        // at 30, and with all cancelled it never leaves 0.
        nanoseconds_t end;
    } cases[] = {
        {"the earliest", {0}, {2, 3, 4}, 40}, {"one in the middle", {2}, {1, 2, 4}, 40},
        {"the latest", {3}, {1, 2, 3}, 30},   {"one twice", {1, 1}, {1, 3, 4}, 40},
        {"all", {0, 1, 2, 3}, {}, 0},
    };
    for (const Case &c : cases) {
        Clock clock(Clock::Kind::virtual_time);
        Log log;
        std::vector<Clock::EventId> ids;
        for (int n = 1; n <= 4; ++n)
            ids.push_back(clock.schedule(n * 10, log.note(n)));
        for (int i : c.cancelled)
            clock.cancel(ids[std::size_t(i)]);
        // Checked before anything runs: cancelled events must already not count as pending, so
        // only the case that cancels all four is idle here.
        EXPECT_EQ(clock.idle(), c.ran.empty()) << c.what;
        run_all(clock);
        EXPECT_EQ(log.ran, c.ran) << c.what;
        EXPECT_EQ(clock.now(), c.end) << c.what;
    }
}

TEST(VirtualClock, CancellingAnEventThatRanLeavesTheOthers) {
    Clock clock(Clock::Kind::virtual_time);
    Log log;
    Clock::EventId first = clock.schedule(10, log.note(1));
    clock.schedule(20, log.note(2));
    ASSERT_TRUE(clock.advance());
    // The id of an event that has already run must be accepted without effect, and event 2 must
    // still be pending afterwards.
    clock.cancel(first);
    clock.cancel(first + 1000); // never given out
    run_all(clock);
    EXPECT_EQ(log.ran, (std::vector<int>{1, 2}));
}

// Far more events than a run has pending, scheduled out of order, a third cancelled: the
// rest run in (time, scheduling) order.
TEST(VirtualClock, ManyPendingEventsKeepTheirOrder) {
    Clock clock(Clock::Kind::virtual_time);
    Log log;
    std::vector<std::pair<nanoseconds_t, int>> want;
    std::vector<Clock::EventId> ids;
    for (int n = 0; n < 300; ++n) {
        // 7919 leaves 22 modulo 53, so the times go 0, 22, 44, 13 and so on. The 300 events share
        // 53 instants, five or six to each, which tests ties as well as times.
        nanoseconds_t at = (n * 7919) % 53;
        ids.push_back(clock.schedule(at, log.note(n)));
        if (n % 3 != 1) want.push_back({at, n});
    }
    for (int n = 1; n < 300; n += 3)
        clock.cancel(ids[std::size_t(n)]);
    // The list was built in scheduling order and only times are compared, so a stable sort keeps
    // ties in that order. A plain sort could shuffle them and make the expectation wrong.
    std::stable_sort(want.begin(), want.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    run_all(clock);
    std::vector<int> order;
    for (const auto &w : want)
        order.push_back(w.second);
    EXPECT_EQ(log.ran, order);
}

TEST(VirtualClock, TheGuardWrapsEachEventAndTheHookFollowsIt) {
    Clock clock(Clock::Kind::virtual_time);
    // Static, so that the lambdas below can reach it without a capture. It outlives the test body,
    // hence the clear() in case the test is run again in the same process.
    static std::vector<int> steps;
    steps.clear();
    // The guard is handed the action and has to call it itself. The marks -1 and -2 on either side
    // show that the event ran inside it, and -3 that the hook came after the guard had returned.
    clock.set_event_guard([](const Clock::Action &action) {
        steps.push_back(-1);
        action();
        steps.push_back(-2);
    });
    clock.set_after_event([] { steps.push_back(-3); });
    clock.schedule(5, [] { steps.push_back(1); });
    clock.schedule(5, [] { steps.push_back(2); });
    run_all(clock);
    EXPECT_EQ(steps, (std::vector<int>{-1, 1, -2, -3, -1, 2, -2, -3}));
}

// The device thread runs due events in order, each once, and not a cancelled one.
TEST(RealTimeClock, TheDeviceThreadRunsDueEventsInOrder) {
    Clock clock(Clock::Kind::real);
    // note() runs on the device thread while the test waits on its own, so the mutex covers each
    // append and the notification wakes the waiter to count again.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<int> ran;
        void note(int n) {
            std::lock_guard lock(mutex);
            ran.push_back(n);
            done.notify_all();
        }
    } shared;
    clock.start();
    // The 20 ms of lead leave time to schedule everything and cancel one event before the first
    // falls due.
    nanoseconds_t base = clock.now() + 20 * machine::ns_per_ms;
    clock.schedule(base + 2 * machine::ns_per_ms, [s = &shared] { s->note(3); });
    clock.schedule(base, [s = &shared] { s->note(1); });
    // Due at the same instant as event 2 and scheduled before it, so a cancel that failed would
    // put 9 between 1 and 2.
    Clock::EventId dropped =
        clock.schedule(base + machine::ns_per_ms, [s = &shared] { s->note(9); });
    clock.schedule(base + machine::ns_per_ms, [s = &shared] { s->note(2); });
    clock.cancel(dropped);
    clock.schedule(base + 5 * machine::ns_per_ms, [s = &shared] { s->note(4); });
    {
        std::unique_lock lock(shared.mutex);
        // A safety limit for a stuck thread, not a measure of its speed.
        shared.done.wait_for(lock, std::chrono::seconds(30),
                             [&] { return shared.ran.size() >= 4; });
    }
    // The check of ran below takes no lock, so it relies on the device thread having finished with
    // the events by the time stop() returns.
    clock.stop();
    EXPECT_EQ(shared.ran, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(clock.idle());
}

} // namespace
