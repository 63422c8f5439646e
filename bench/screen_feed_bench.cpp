// The page's screen feed: what one waterfall line costs the feed's thread (the look, the
// comparison with the last frame) and a client's sender (the message), and how many bytes
// it sends; one message after several lines (the feed looks at most 20 times a second);
// and the drawing of a line with a page looking beside none.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/graphics.h"
#include "platform/host/web/screen_feed.h"
#include "platform/machine/machine.h"

namespace {

void setup() {
    machine::Machine::Config config;
    config.clock = machine::Clock::Kind::virtual_time;
    config.headless = true;
    machine::install_machine(std::make_unique<machine::Machine>(config));
    int driver = VGA, mode = VGAHI;
    initgraph(&driver, &mode, "");
}

// A waterfall line as the waterfall draws it: a column of 256 one-pixel lines at x, in
// colours that change along it (a noisy band with a signal).
void draw_line(int x, unsigned &seed) {
    for (int i = 1; i <= 256; ++i) {
        seed = seed * 1103515245u + 12345u;
        int colour = (i > 120 && i < 140) ? 15 : int(seed >> 28) % 6;
        moveto(x, 256 - i + 1);
        setcolor(colour);
        lineto(x, 256 - i + 1);
    }
}

// Lines per look: 1 is the feed looking after every line; more is a fast waterfall
// between two looks.
void feed_update(benchmark::State &state) {
    setup();
    host::web::ScreenFeed feed(machine::pc(), "demo", {false, std::chrono::milliseconds(50)});
    auto client = feed.open();
    host::web::Message message;
    feed.update(true);
    client->next(message, std::chrono::milliseconds(0));
    int lines = int(state.range(0)), x = 0;
    unsigned seed = 1;
    double bytes = 0, messages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < lines; ++i) {
            draw_line(x, seed);
            if (++x == 580) x = 0;
        }
        state.ResumeTiming();
        feed.update(true);
        if (client->next(message, std::chrono::milliseconds(0))) {
            bytes += double(message.bytes.size());
            ++messages;
        }
    }
    state.counters["bytes_per_message"] = messages ? bytes / messages : 0;
    state.counters["bytes_per_line"] = messages ? bytes / messages / lines : 0;
    closegraph();
}

// The drawing of one line, with a page looking (its marks taken after every line) or not.
void draw_with_page(benchmark::State &state) {
    setup();
    bool page = state.range(0) != 0;
    int x = 0;
    unsigned seed = 1;
    for (auto _ : state) {
        draw_line(x, seed);
        if (++x == 580) x = 0;
        state.PauseTiming();
        machine::pc().vga.take_changed_rows();
        if (page) machine::pc().vga.take_changed_rows(machine::Vga::Viewer::page);
        state.ResumeTiming();
    }
    closegraph();
}

} // namespace

BENCHMARK(feed_update)->Arg(1)->Arg(4)->Arg(20);
BENCHMARK(draw_with_page)->Arg(0)->Arg(1);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("The page's screen feed per look (lines drawn between looks), and a line's "
                "drawing with a page looking (1) or not (0):\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
