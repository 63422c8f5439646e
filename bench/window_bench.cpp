// A key pressed in the window to its effect on the screen. Run by hand:
//   build/bench/window_bench [PRESSES] [REFERENCE_MTHELL]      (needs Xvfb and xdotool)
// It starts its own X server and mthell in a window on the real clock (--rx a WAV), enters
// the call sign, and at the main menu types 9 and Backspace in turn: each shows or takes
// away the 9 the line editor echoes. From the start of `xdotool key` to the first look at
// the window (XGetImage on the cell) that shows the change: p50, p99 and max, beside the
// time xdotool alone takes to send the key and end (the floor any window sees). With a
// second mthell binary (a build before a change), the same is measured for it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_process.h"

namespace {

using steady = std::chrono::steady_clock;

struct Xlib {
    void *lib = dlopen("libX11.so.6", RTLD_NOW);
    template <class F> F sym(const char *name) {
        return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    }
    Display *(*open)(const char *) = sym<Display *(*)(const char *)>("XOpenDisplay");
    int (*close)(Display *) = sym<int (*)(Display *)>("XCloseDisplay");
    XImage *(*image)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int) =
        sym<XImage *(*)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int)>(
            "XGetImage");
    Status (*attributes)(Display *, Window, XWindowAttributes *) =
        sym<Status (*)(Display *, Window, XWindowAttributes *)>("XGetWindowAttributes");
};

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

std::vector<unsigned long> grab(Xlib &x, Display *d, Window w, const Box &b) {
    std::vector<unsigned long> out;
    XImage *img = x.image(d, w, b.x, b.y, unsigned(b.w), unsigned(b.h), AllPlanes, ZPixmap);
    if (!img) return out;
    out.reserve(std::size_t(b.w) * std::size_t(b.h));
    for (int y = 0; y < b.h; ++y)
        for (int i = 0; i < b.w; ++i)
            out.push_back(XGetPixel(img, i, y) & 0xFFFFFF);
    XDestroyImage(img);
    return out;
}

pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
            const std::string &cwd, int keep_fd = -1) {
    return spawn_quiet(args, env, cwd, keep_fd);
}

void stop(pid_t pid) { stop_process(pid); }

std::string output_of(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

struct Figures {
    std::vector<double> shown_ms, xdotool_ms;
    double display_cpu_ms = -1;
};

// One mthell in the window; presses keys and times them.
bool measure(const std::string &binary, const std::string &dir, const std::string &display,
             int presses, Figures &f) {
    std::vector<std::string> env = {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy",
                                    "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="};
    unlink((dir + "/DEFAULT.TXT").c_str());
    write_file(dir + "/keys.txt", "line G4ABC\n");
    pid_t m = spawn({binary, "--display", "sdl", "--clock", "real", "--rx", "signal.wav", "--keys",
                     "keys.txt", "--trace", "trace.txt"},
                    env, dir);
    std::string prefix = "DISPLAY=" + display + " ";
    Window w = 0;
    for (int i = 0; i < 100 && !w; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        w = Window(std::strtoul(
            output_of(prefix + "xdotool search --onlyvisible --name '^mthell' 2>/dev/null").c_str(),
            nullptr, 10));
    }
    Xlib x;
    Display *d = x.open ? x.open(display.c_str()) : nullptr;
    if (!w || !d) {
        std::fprintf(stderr, "window_bench: no window (%s)\n", binary.c_str());
        stop(m);
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the menu is up
    XWindowAttributes a{};
    x.attributes(d, w, &a);
    Box all{0, 0, a.width, a.height};
    std::string id = std::to_string(w);
    auto key = [&](const char *name) {
        return spawn({"xdotool", "key", "--window", id, name}, env, "");
    };
    // Where the echoed 9 shows: the top rows of what changed (the cursor's underline, which
    // blinks, lies at the bottom of its cell).
    std::vector<unsigned long> before = grab(x, d, w, all);
    waitpid(key("9"), nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<unsigned long> after = grab(x, d, w, all);
    int top = -1;
    for (std::size_t i = 0; i < before.size() && i < after.size() && top < 0; ++i)
        if (before[i] != after[i]) top = int(i / std::size_t(a.width));
    if (top < 0) {
        std::fprintf(stderr, "window_bench: the typed 9 did not show\n");
        stop(m);
        x.close(d);
        return false;
    }
    int cell_h = a.height * 16 / 480 / 2; // half a text cell: clear of the underline
    Box probe{a.width, top, 0, cell_h};
    int right = -1;
    for (int y = top; y < top + cell_h && y < a.height; ++y)
        for (int i = 0; i < a.width; ++i) {
            std::size_t at = std::size_t(y) * std::size_t(a.width) + std::size_t(i);
            if (before[at] != after[at]) {
                probe.x = std::min(probe.x, i);
                right = std::max(right, i);
            }
        }
    probe.w = right - probe.x + 1;
    double cpu_before = thread_cpu_s(m, "display");
    bool shown = true; // the 9 is there
    for (int n = 0; n < presses; ++n) {
        std::vector<unsigned long> was = grab(x, d, w, probe);
        auto start = steady::now();
        pid_t k = key(shown ? "BackSpace" : "9");
        double seen = -1;
        int status = 0;
        bool ended = false;
        double ended_ms = 0;
        while (steady::now() - start < std::chrono::seconds(2)) {
            if (!ended && waitpid(k, &status, WNOHANG) == k) {
                ended = true;
                ended_ms = std::chrono::duration<double, std::milli>(steady::now() - start).count();
            }
            if (grab(x, d, w, probe) != was) {
                seen = std::chrono::duration<double, std::milli>(steady::now() - start).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!ended) {
            waitpid(k, &status, 0);
            ended_ms = std::chrono::duration<double, std::milli>(steady::now() - start).count();
        }
        shown = !shown;
        if (seen >= 0) f.shown_ms.push_back(seen);
        f.xdotool_ms.push_back(ended_ms);
        // Presses fall at any phase of the window's frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + (n * 37) % 90));
    }
    f.display_cpu_ms = 1000 * (thread_cpu_s(m, "display") - cpu_before);
    stop(m);
    x.close(d);
    return true;
}

void print(const char *name, const std::vector<double> &v, int presses) {
    std::printf("  %-34s %7.1f %7.1f %7.1f   (%zu of %d)\n", name, percentile(v, 0.5),
                percentile(v, 0.99), v.empty() ? 0 : *std::max_element(v.begin(), v.end()),
                v.size(), presses);
}

} // namespace

int main(int argc, char **argv) {
    int presses = argc > 1 ? std::atoi(argv[1]) : 200;
    std::string reference = argc > 2 ? argv[2] : "";
    char pattern[] = "/tmp/mthell-window-bench-XXXXXX";
    std::string dir = mkdtemp(pattern);
    SF_INFO info{};
    info.samplerate = 5000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (SNDFILE *s = sf_open((dir + "/signal.wav").c_str(), SFM_WRITE, &info)) {
        std::vector<short> silence(5000 * 5);
        sf_write_short(s, silence.data(), sf_count_t(silence.size()));
        sf_close(s);
    }
    int fds[2];
    if (pipe(fds) != 0) return 1;
    pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                        "1280x1024x24", "-nolisten", "tcp"},
                       {}, "", fds[1]);
    close(fds[1]);
    char number[16] = {};
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 15000) > 0) (void)!read(fds[0], number, sizeof number - 1);
    std::string display = std::string(":") + std::string(number, std::strcspn(number, "\n"));
    std::printf("key in the window to its effect on screen, %d presses, in %s\n", presses,
                dir.c_str());
    std::printf("  ms                                     p50     p99     max\n");
    Figures ours, theirs;
    int status = 0;
    if (measure(MTHELL_BINARY, dir, display, presses, ours)) {
        print("this mthell: key to screen", ours.shown_ms, presses);
        print("xdotool key alone (sent, ended)", ours.xdotool_ms, presses);
        std::printf("  display thread meanwhile: %.1f ms of CPU\n", ours.display_cpu_ms);
    } else {
        status = 1;
    }
    if (!reference.empty() && measure(reference, dir, display, presses, theirs)) {
        print("reference mthell: key to screen", theirs.shown_ms, presses);
        print("xdotool key alone (sent, ended)", theirs.xdotool_ms, presses);
        std::printf("  display thread meanwhile: %.1f ms of CPU\n", theirs.display_cpu_ms);
    }
    stop(xvfb);
    return status;
}
