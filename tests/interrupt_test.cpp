// The machine's interrupt delivery on both clocks: a raised line reaches its routine once,
// not while the system holds interrupts off, not while masked or while a request of the
// same or higher priority is in service, and after a device event at the system's wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dos.h"
#include "platform/machine/machine.h"
#include "support.h"

using namespace testing_support;

namespace {

constexpr int keyboard_line = 1; // open on the master PIC as DOS leaves it
constexpr int keyboard_vector = 0x09;
constexpr int timer_line = 0;
constexpr int timer_vector = 0x08;
constexpr unsigned char eoi = 0x20;

std::atomic<int> keyboard_calls{0}, timer_calls{0};
void keyboard_routine() {
    keyboard_calls.fetch_add(1);
    outportb(0x20, eoi);
}
// Ends its interrupt only when asked: until then its line stays in service.
std::atomic<bool> timer_ends_interrupt{true};
void timer_routine() {
    timer_calls.fetch_add(1);
    if (timer_ends_interrupt) outportb(0x20, eoi);
}

class Interrupts : public ::testing::TestWithParam<machine::Clock::Kind> {
  protected:
    void SetUp() override {
        machine::Machine &m = fresh_machine(GetParam());
        m.vectors[keyboard_vector] = keyboard_routine;
        m.vectors[timer_vector] = timer_routine;
        keyboard_calls = 0;
        timer_calls = 0;
        timer_ends_interrupt = true;
    }
    void TearDown() override { machine::pc().clock.stop(); }
    static machine::Machine &m() { return machine::pc(); }
    static void raise(int line) {
        std::lock_guard lock(m().devices);
        m().pic.raise(line);
    }
};

TEST_P(Interrupts, HeldOffUntilTheOutermostSti) {
    cli();
    cli();
    raise(keyboard_line);
    m().deliver_interrupts();
    sti();
    EXPECT_EQ(keyboard_calls, 0);
    sti();
    EXPECT_EQ(keyboard_calls, 1);
    sti(); // without a cli: nothing more
    m().deliver_interrupts();
    EXPECT_EQ(keyboard_calls, 1);
    EXPECT_EQ(m().interrupts_delivered(), 1u);
}

TEST_P(Interrupts, AMaskedLineWaitsForItsUnmasking) {
    outportb(0x21, inportb(0x21) | (1 << keyboard_line));
    raise(keyboard_line);
    m().deliver_interrupts();
    EXPECT_EQ(keyboard_calls, 0);
    outportb(0x21, inportb(0x21) & ~(1 << keyboard_line));
    m().deliver_interrupts();
    EXPECT_EQ(keyboard_calls, 1);
}

TEST_P(Interrupts, ALineInServiceBlocksItselfAndLowerOnesUntilItsEnd) {
    timer_ends_interrupt = false;
    raise(timer_line);
    m().deliver_interrupts();
    ASSERT_EQ(timer_calls, 1);
    raise(timer_line);
    raise(keyboard_line);
    m().deliver_interrupts();
    EXPECT_EQ(timer_calls, 1);
    EXPECT_EQ(keyboard_calls, 0);
    timer_ends_interrupt = true;
    outportb(0x20, eoi); // the first timer interrupt ends
    m().deliver_interrupts();
    EXPECT_EQ(timer_calls, 2); // the higher priority first, then the keyboard
    EXPECT_EQ(keyboard_calls, 1);
}

// A device event raises the line; the routine has run when the system's halt returns.
TEST_P(Interrupts, AnEventsInterruptEndsTheHalt) {
    machine::Machine &pc = m();
    pc.clock.start();
    pc.clock.schedule(pc.clock.now() + machine::ns_per_ms, [] { machine::pc().pic.raise(1); });
    // A safety limit for a stuck machine, not a measure of its speed.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (keyboard_calls == 0 && std::chrono::steady_clock::now() < limit)
        hlt();
    EXPECT_EQ(keyboard_calls, 1);
    EXPECT_EQ(pc.interrupts_delivered(), 1u);
}

// On the real clock the device thread delivers the interrupts of its events; one that comes
// while the system holds interrupts off waits for its sti, and runs once.
TEST(RealClockInterrupts, AnEventDuringCliIsDeliveredAfterTheSti) {
    machine::Machine &pc = fresh_machine(machine::Clock::Kind::real);
    pc.vectors[keyboard_vector] = keyboard_routine;
    keyboard_calls = 0;
    pc.clock.start();
    cli();
    pc.clock.schedule(pc.clock.now() + machine::ns_per_ms,
                      [] { machine::pc().pic.raise(keyboard_line); });
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pc.clock.idle() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the device thread tries
    EXPECT_EQ(keyboard_calls, 0);
    sti();
    while (keyboard_calls == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pc.clock.stop();
    EXPECT_EQ(keyboard_calls, 1);
    EXPECT_EQ(pc.interrupts_delivered(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Clock, Interrupts,
                         ::testing::Values(machine::Clock::Kind::virtual_time,
                                           machine::Clock::Kind::real),
                         [](const auto &info) {
                             return info.param == machine::Clock::Kind::real ? "real" : "virtual";
                         });

} // namespace
