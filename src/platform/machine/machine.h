// The virtual PC: its devices on one I/O bus, the memory arena, the interrupt vectors and
// the CPU's interrupt flag, the clock, the keyboard buffer and the VGA. The services of
// platform/*.h are thin calls into it; host backends connect it to the world.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine/clock.h"
#include "platform/machine/iobus.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/memory.h"
#include "platform/machine/pic8259.h"
#include "platform/machine/speaker.h"
#include "platform/machine/vga.h"

namespace machine {

class Dma8237;
class Sb16;

// Where keys come from besides the host keyboard: the key script. The machine calls it at
// every wait point (hlt, a key wait, a delay, a keyboard poll), when the system has read
// what it was given and waits again.
class KeyFeeder {
  public:
    virtual ~KeyFeeder() = default;
    virtual void at_wait_point() = 0;
    // The system polled the keyboard and found no key.
    virtual void no_key_ready() {}
    virtual bool exhausted() const = 0;
};

class Machine {
  public:
    struct Config {
        Clock::Kind clock = Clock::Kind::virtual_time;
        // No keyboard but the key script's: a wait for a key that the script cannot bring
        // ends the run. Off with a window, or with the station's page taking keys.
        bool headless = true;
        int start_seconds = 0; // time of day when the virtual clock starts
        bool utc = false;      // real clock: the time of day is UTC
        // Real clock: how late a burst may take a capture half (Clock::burst_slack while
        // something shows the screen).
        nanoseconds_t burst = Clock::burst_slack;
    };
    explicit Machine(const Config &config);
    ~Machine();

    const Config config;
    Clock clock;
    IoBus bus;
    Memory memory;
    Pic8259 pic;
    Keyboard keyboard;
    Vga vga;
    Speaker speaker;
    std::unique_ptr<Dma8237> dma;
    std::unique_ptr<Sb16> card;
    KeyFeeder *feeder = nullptr;

    // On the real clock port access from the system's thread and the device thread's
    // events take turns by this; the card is fitted and shut down under it on either clock.
    std::recursive_mutex devices;
    // The virtual clock: device events, interrupt routines and port access all run on the
    // system's thread (the clock advances at its wait points), so they need not take turns.
    const bool one_thread;

    // The CPU: interrupt vectors and the interrupt flag.
    std::array<void (*)(), 256> vectors{};
    void cli();
    void sti();
    // Deliver whatever the PIC holds while interrupts are enabled (after device events).
    void deliver_interrupts();
    std::uint64_t interrupts_delivered() const { return delivered_.load(); }

    // Waits. Each is a wait point for the key script.
    void halt();                          // until the next interrupt or machine event
    std::uint16_t wait_key();             // a key, consumed
    bool poll_key(std::uint16_t &code);   // the waiting key, not consumed
    void sleep(nanoseconds_t duration);   // delay
    void wait_point();

    // Host observers of the system's wait points, called after the key script: there the
    // system is between two of its steps, so the screen is whole (the periodic grabs), and
    // a stop asked for from outside can end the run on the system's own thread. Added at
    // boot, before the clock starts.
    void add_wait_point_hook(std::function<void()> hook) { wait_point_hooks_.push_back(std::move(hook)); }

    // A stop from outside the keyboard (the window closed, a stop signal, a held script's
    // end): from now on an empty keyboard buffer gives Esc, so every screen is left as by
    // its keys, and the main menu's line input answers its exit entry (see conio). Like a
    // key held down, the Esc is pressed again only after the system has waited: a screen
    // that reads keys until none is ready gets one Esc and goes on.
    void request_quit();
    bool quit_requested() const { return quit_requested_.load(); }

    // A key from the host (the window, the page): into the buffer, and a halted system
    // wakes for it as for the keyboard's interrupt. False when the buffer is full.
    bool push_host_key(std::uint16_t code);

    // Time of day in hundredths of a second since midnight.
    long time_of_day_hundredths() const;

    // Called when a headless run can no longer get the key it waits for.
    [[noreturn]] void script_ended();

  private:
    std::mutex gate_;                 // held by cli() and while an interrupt routine runs
    std::atomic<bool> interrupt_flag_{true};
    std::atomic<std::uint64_t> delivered_{0};
    nanoseconds_t idle_poll_since_ = -1;
    std::atomic<bool> quit_requested_{false};
    std::atomic<bool> quit_key_ready_{false}; // the stop's Esc may be pressed again
    std::vector<std::function<void()>> wait_point_hooks_;
};

// The one machine of the run, built by pcboot(). Inline: every service call and port
// access asks for it.
namespace detail {
extern Machine *installed_machine;
[[noreturn]] void machine_not_built();
} // namespace detail
inline Machine &pc() {
    if (!detail::installed_machine) [[unlikely]]
        detail::machine_not_built();
    return *detail::installed_machine;
}
// The machine, or nullptr before one is built (for host threads that may come first).
inline Machine *built_machine() { return detail::installed_machine; }
void install_machine(std::unique_ptr<Machine> machine);
// Captured audio came: on the real clock the halted system runs what is due now (see
// Clock::poke). Any thread; nothing before a machine is installed.
void poke_machine();

} // namespace machine
