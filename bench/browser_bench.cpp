// The tests' browser driver (tests/support/browser.h) against Debian's chromium: what one
// browser test pays before it checks anything (chromium's start until a page is ready, and
// its end with its profile removed), a navigation to a local file page, and reading back a
// 640x480 canvas; a CDP round trip (evaluating "1") as the reference beside them. The CPU
// time of chromium's processes over a start and an end is the load a test puts on CI.
//
//   build/bench/browser_bench [RUNS]      (default 5)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/browser.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double children_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
            double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : values[values.size() / 2];
    }
    double max() { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

} // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (testing_support::Browser::executable().empty()) {
        std::printf("browser_bench: chromium is not installed\n");
        return 1;
    }
    std::string dir = std::filesystem::temp_directory_path() / "mthell-browser-bench";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/canvas.html")
        << "<canvas id=c width=640 height=480></canvas><script>"
           "const g = document.getElementById('c').getContext('2d');"
           "for (let i = 0; i < 64; ++i) { g.fillStyle = `hsl(${i * 5}, 80%, 50%)`;"
           " g.fillRect(i * 10, 0, 10, 480); }</script>";
    Figures start, navigate, canvas, round_trip, end, cpu;
    for (int run = 0; run < runs; ++run) {
        double cpu_before = children_cpu_ms();
        auto t = Clock::now();
        {
            testing_support::Browser browser;
            start.add(ms_since(t));
            t = Clock::now();
            browser.navigate("file://" + dir + "/canvas.html");
            navigate.add(ms_since(t));
            for (int i = 0; i < 5; ++i) {
                t = Clock::now();
                browser.evaluate("1");
                round_trip.add(ms_since(t));
                t = Clock::now();
                testing_support::CanvasImage image = browser.canvas_rgba("#c");
                canvas.add(ms_since(t));
                if (image.rgba.size() != 640u * 480u * 4u) return 1;
            }
            t = Clock::now();
        }
        end.add(ms_since(t));
        cpu.add(children_cpu_ms() - cpu_before);
    }
    std::filesystem::remove_all(dir);
    std::printf("browser driver, %d runs of chromium\n", runs);
    std::printf("  %-44s %8s %8s\n", "ms", "median", "max");
    auto line = [](const char *what, Figures &f) {
        std::printf("  %-44s %8.1f %8.1f\n", what, f.median(), f.max());
    };
    line("round trip (evaluate \"1\"), the reference", round_trip);
    line("start: launch until the page is ready", start);
    line("navigate to a local file page", navigate);
    line("read a 640x480 canvas (1.2 MB RGBA)", canvas);
    line("end: close, group killed, profile removed", end);
    line("chromium's CPU over one start and end", cpu);
    return 0;
}
