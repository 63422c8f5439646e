// The virtual machine's per-half cost and the waterfall's line drawing.
//
// half: what the card's every DMA half costs the machine on the virtual clock: an event
// scheduled and run that raises an interrupt line, the delivery and a routine that reads
// two ports and ends the interrupt. Beside it the same steps on the real clock's machine
// (the device lock around the event, the gate and the halt's wake-up in the delivery).
// event: one event scheduled and run with three others pending, beside a queue of
// std::function records with a set of cancelled ids.
// lineto: a vertical line of N pixels as the waterfall draws its bins, beside bare stores of
// the same pixels into the framebuffer.
//
// The process keeps an idle thread, as the program has its signal and picture threads:
// the C library takes a shortcut past the atomic operations of a lock while a process has
// only one thread, which would hide what a lock costs the program.
#include <benchmark/benchmark.h>

#include "collector.h"

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/dos.h"
#include "platform/graphics.h"
#include "platform/machine/machine.h"

namespace {

constexpr int card_line = 5;
constexpr int card_vector = 0x0D;
constexpr machine::nanoseconds_t half_time = 6'400'000; // 32 samples at 5000 Hz

void card_routine() {
    benchmark::DoNotOptimize(inportb(0x22F));
    benchmark::DoNotOptimize(inportb(0x22E));
    outportb(0x20, 0x20);
}

machine::Machine &machine_with(machine::Clock::Kind clock) {
    machine::Machine::Config config;
    config.clock = clock;
    config.headless = true;
    machine::install_machine(std::make_unique<machine::Machine>(config));
    machine::Machine &m = machine::pc();
    m.vectors[card_vector] = card_routine;
    outportb(0x21, inportb(0x21) & ~(1 << card_line));
    return m;
}

void half(benchmark::State &state, machine::Clock::Kind kind) {
    machine::Machine &m = machine_with(kind);
    for (auto _ : state) {
        m.clock.schedule(m.clock.now() + half_time, [] { machine::pc().pic.raise(card_line); });
        m.clock.advance();
    }
    if (m.interrupts_delivered() != std::uint64_t(state.iterations()))
        state.SkipWithError("an interrupt was not delivered");
}
void half_virtual(benchmark::State &state) {
    half(state, machine::Clock::Kind::virtual_time);
}
void half_real(benchmark::State &state) {
    half(state, machine::Clock::Kind::real);
}

void event_ours(benchmark::State &state) {
    machine::Clock clock(machine::Clock::Kind::virtual_time);
    for (int i = 1; i <= 3; ++i)
        clock.schedule(machine::ns_per_second * 1000 * i, [] {});
    int runs = 0;
    for (auto _ : state) {
        clock.schedule(clock.now() + half_time, [&runs] { ++runs; });
        clock.advance();
    }
    benchmark::DoNotOptimize(runs);
}

// A queue of std::function events with the cancelled ids in a set, popped past them.
class FunctionQueue {
  public:
    std::uint64_t schedule(std::int64_t at, std::function<void()> action) {
        std::lock_guard lock(mutex_);
        std::uint64_t id = next_id_++;
        queue_.push(Event{at, id, std::move(action)});
        return id;
    }
    void cancel(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        cancelled_.insert(id);
    }
    bool advance() {
        Event event;
        {
            std::lock_guard lock(mutex_);
            while (!queue_.empty() && cancelled_.count(queue_.top().id)) {
                cancelled_.erase(queue_.top().id);
                queue_.pop();
            }
            if (queue_.empty()) return false;
            event = queue_.top();
            queue_.pop();
            if (event.at > now) now = event.at;
        }
        if (guard_)
            guard_(event.action);
        else
            event.action();
        if (after_) after_();
        return true;
    }
    std::int64_t now = 0;

  private:
    struct Event {
        std::int64_t at;
        std::uint64_t id;
        std::function<void()> action;
    };
    struct Later {
        bool operator()(const Event &a, const Event &b) const {
            return a.at != b.at ? a.at > b.at : a.id > b.id;
        }
    };
    std::mutex mutex_;
    std::priority_queue<Event, std::vector<Event>, Later> queue_;
    std::unordered_set<std::uint64_t> cancelled_;
    std::uint64_t next_id_ = 1;
    std::function<void(const std::function<void()> &)> guard_;
    std::function<void()> after_;
};

void event_function_queue(benchmark::State &state) {
    FunctionQueue queue;
    for (int i = 1; i <= 3; ++i)
        queue.schedule(machine::ns_per_second * 1000 * i, [] {});
    int runs = 0;
    for (auto _ : state) {
        queue.schedule(queue.now + half_time, [&runs] { ++runs; });
        queue.advance();
    }
    benchmark::DoNotOptimize(runs);
}

void graphics_on() {
    machine_with(machine::Clock::Kind::virtual_time);
    int driver = VGA, mode = VGAHI;
    initgraph(&driver, &mode, "");
}

void lineto_ours(benchmark::State &state) {
    graphics_on();
    int n = int(state.range(0)), x = 0, y = 0;
    for (auto _ : state) {
        moveto(x, y);
        setcolor(x & 15);
        lineto(x, y + n - 1);
        if (++x == 580) x = 0;
        if ((y += n) + n > 256) y = 0;
    }
    closegraph();
}

void lineto_stores(benchmark::State &state) {
    graphics_on();
    machine::Vga &v = machine::pc().vga;
    int n = int(state.range(0)), x = 0, y = 0;
    for (auto _ : state) {
        std::uint8_t *p = &v.pixels[std::size_t(y) * machine::Vga::width + std::size_t(x)];
        for (int i = 0; i < n; ++i, p += machine::Vga::width)
            *p = std::uint8_t(x & 15);
        benchmark::ClobberMemory();
        if (++x == 580) x = 0;
        if ((y += n) + n > 256) y = 0;
    }
    closegraph();
}

BENCHMARK(half_virtual);
BENCHMARK(half_real);
BENCHMARK(event_ours);
BENCHMARK(event_function_queue);
BENCHMARK(lineto_ours)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(lineto_stores)->Arg(1)->Arg(16)->Arg(256);

// An idle thread for the length of the run (see the top of the file).
class IdleThread {
  public:
    IdleThread()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              done_.wait(lock, [this] { return stop_; });
          }) {}
    ~IdleThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace

int main(int argc, char **argv) {
    IdleThread idle;
    benchmark::Initialize(&argc, argv);
    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    std::printf("\nOne DMA half on the machine, ns:\n");
    std::printf("%-28s %12s %12s %8s\n", "", "ours", "reference", "ratio");
    auto row = [](const char *what, double ours, double reference) {
        if (ours > 0 && reference > 0)
            std::printf("%-28s %12.1f %12.1f %8.2f\n", what, ours, reference, ours / reference);
    };
    row("half (virtual / real clock)", c.ns["half_virtual"][0], c.ns["half_real"][0]);
    row("event (heap / function queue)", c.ns["event_ours"][0], c.ns["event_function_queue"][0]);
    std::printf("\nA vertical line of N pixels, ns (ours / bare stores):\n");
    for (auto &[n, ours] : c.ns["lineto_ours"]) {
        std::string what = "lineto " + std::to_string(n);
        row(what.c_str(), ours, c.ns["lineto_stores"][n]);
    }
    return 0;
}
