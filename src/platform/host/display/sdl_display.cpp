#include "platform/host/display/sdl_display.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "platform/host/audio/card_setup.h"
#include "platform/host/audio/ptt.h"
#include "platform/host/base/sdl_common.h"
#include "platform/host/base/trace.h"
#include "platform/host/display/sdl_keys.h"
#include "platform/host/display/window_frame.h"
#include "platform/host/display/x_errors.h"
#include "platform/host/pictures/png.h"
#include "platform/host/reading/watch.h"
#include "platform/host/rig/dial.h"
#include "platform/machine/sb16.h"

namespace host {

namespace {

constexpr int vga_w = machine::Vga::width, vga_h = machine::Vga::height;
constexpr int text_w = text_screen_width, text_h = text_screen_height;
// Frames are shown at most at the display's refresh rate, and at most this often: a
// burst of waterfall lines is shown as one frame.
constexpr int most_frames_hz = 30;
// The refresh rate when the display does not tell it.
constexpr int fallback_refresh_hz = 60;
constexpr auto idle_wait = std::chrono::milliseconds(500);
// The title is looked at this often; an idle window wakes no more often for it.
constexpr auto title_period = idle_wait;
// How soon the loop sees close() and a change of the screen where it cannot sleep on the X
// connection (not X11). Nothing is pushed to SDL's queue from another thread: SDL wakes a
// waiting loop by an X event sent to the window on a second connection, and that event can
// reach the X server after the loop has destroyed the window, which Xlib answers by ending
// the process. On X11 the loop sleeps in poll() on the X connection and an eventfd that
// the VGA's changes and close() write.
constexpr auto stop_poll = std::chrono::milliseconds(50);

// Room a desktop's panels and a window frame take from the usable screen.
constexpr int frame_room_px = 48;
// A whole multiple of 640x480 is used when it keeps this share of the largest fit.
constexpr double integer_share = 0.85;

using steady = std::chrono::steady_clock;

// An OpenGL renderer drawn by the CPU (a display without a graphics driver, a virtual X
// server) costs several times what SDL's own software renderer does for one scaled copy a
// frame. Unless the user chose a renderer, such a one is replaced.
bool rasterised_in_software(SDL_Renderer *renderer) {
    const char *chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (chosen && *chosen) return false;
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0)
        return false;
    constexpr unsigned gl_renderer = 0x1F01;
    auto get_string =
        reinterpret_cast<const unsigned char *(*)(unsigned)>(SDL_GL_GetProcAddress("glGetString"));
    const char *name =
        get_string ? reinterpret_cast<const char *>(get_string(gl_renderer)) : nullptr;
    if (!name) return false;
    for (const char *soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (std::strstr(name, soft)) return true;
    return false;
}

class Display {
  public:
    Display(machine::Machine &pc, const std::string &capture_source) : pc_(pc) {
        title_state_.capture_source = capture_source;
    }

    bool open(std::string &error) {
        pc_.vga.shared = true; // from now on the screen is copied on the display's thread
        thread_ = std::thread([this] { run(); });
        pthread_setname_np(thread_.native_handle(), "display");
        std::unique_lock lock(mutex_);
        started_.wait(lock, [this] { return ready_; });
        error = error_;
        if (!ok_) thread_.join();
        return ok_;
    }

    void close() {
        stopping_ = true;
        if (wake_fd_ >= 0) {
            std::uint64_t one = 1;
            (void)!write(wake_fd_, &one, sizeof one);
        }
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

  private:
    void report(bool ok, const std::string &error) {
        std::lock_guard lock(mutex_);
        ok_ = ok;
        error_ = error;
        ready_ = true;
        started_.notify_all();
    }

    bool create() {
        std::string error;
        pass_late_wakeups();
        if (!sdl_start(SDL_INIT_VIDEO, error)) {
            report(false, "cannot open the window: " + error);
            return false;
        }
        // SDL's audio threads would push these from another thread (see stop_poll).
        SDL_EventState(SDL_AUDIODEVICEADDED, SDL_IGNORE);
        SDL_EventState(SDL_AUDIODEVICEREMOVED, SDL_IGNORE);
        SDL_Rect usable{0, 0, vga_w, vga_h + frame_room_px};
        SDL_GetDisplayUsableBounds(0, &usable);
        int w, h;
        default_window_size(usable.w, usable.h, w, h);
        window_ = SDL_CreateWindow("mthell", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (window_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
        if (renderer_ && rasterised_in_software(renderer_)) {
            SDL_DestroyRenderer(renderer_);
            renderer_ = nullptr;
            // Nor may SDL put the software renderer's picture through that OpenGL.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        }
        if (window_ && !renderer_)
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (window_ && !renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_) {
            text_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, text_w, text_h);
            graphics_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                          SDL_TEXTUREACCESS_STREAMING, vga_w, vga_h);
        }
        if (!window_ || !renderer_ || !text_ || !graphics_) {
            report(false, std::string("cannot open the window: ") + SDL_GetError());
            destroy();
            return false;
        }
        SDL_SetWindowMinimumSize(window_, vga_w / 2, vga_h / 2);
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer_, &info);
        software_ = info.flags & SDL_RENDERER_SOFTWARE;
        trace("window", "%dx%d, %s renderer", w, h, info.name);
        SDL_StartTextInput();
        SDL_DisplayMode mode{};
        int refresh = fallback_refresh_hz;
        if (SDL_GetCurrentDisplayMode(std::max(0, SDL_GetWindowDisplayIndex(window_)), &mode) ==
                0 &&
            mode.refresh_rate > 0)
            refresh = mode.refresh_rate;
        frame_period_ = std::chrono::duration_cast<steady::duration>(std::chrono::seconds(1)) /
                        std::min(refresh, most_frames_hz);
        SDL_SysWMinfo wm;
        SDL_VERSION(&wm.version);
        if (SDL_GetWindowWMInfo(window_, &wm) && wm.subsystem == SDL_SYSWM_X11 &&
            wm.info.x11.display)
            x_fd_ = ConnectionNumber(wm.info.x11.display);
        if (x_fd_ >= 0) wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) x_fd_ = -1;
        trace("window-refresh", "%d Hz%s", refresh, x_fd_ >= 0 ? ", woken by changes" : "");
        opened_cpu_ms_ = thread_cpu_ms();
        report(true, "");
        return true;
    }

    static double thread_cpu_ms() {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6;
    }

    void destroy() {
        pc_.vga.change_fd.store(-1);
        if (frames_)
            trace("window-frames",
                  "%llu, %.1f ms of the display thread's CPU after %.1f ms to open",
                  (unsigned long long)frames_, thread_cpu_ms() - opened_cpu_ms_, opened_cpu_ms_);
        if (text_) SDL_DestroyTexture(text_);
        if (graphics_) SDL_DestroyTexture(graphics_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        text_ = graphics_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        sdl_stop(SDL_INIT_VIDEO);
    }

    void handle(const SDL_Event &e) {
        switch (e.type) {
        case SDL_QUIT:
            quit();
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                quit();
            else
                repaint_ = true;
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            reupload_ = true; // the textures' contents may be gone
            repaint_ = true;
            break;
        case SDL_KEYDOWN:
            reading::clear_watch_notice(); // the operator has seen it
            // A held key repeats; full screen toggles once a press.
            if (window_key(e.key.keysym) == WindowKey::full_screen && !e.key.repeat)
                toggle_full_screen();
            push(keys_.key_down(e.key.keysym));
            break;
        case SDL_TEXTINPUT:
            push(keys_.text(e.text.text));
            break;
        default:
            break;
        }
    }

    // The operator closed the window: the system leaves as by its keys, and the window
    // goes at once even if the system needs a moment to get there.
    void quit() {
        pc_.request_quit();
        SDL_HideWindow(window_);
    }

    void toggle_full_screen() {
        bool on = !(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN);
        if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
            trace("window", "full-screen refused: %s", SDL_GetError());
            return;
        }
        trace("window", "full-screen %s", on ? "on" : "off");
        repaint_ = true;
    }

    void update_title(steady::time_point now) {
        next_title_ = now + title_period;
        look_.look(title_state_);
        std::time_t t = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&t, &utc);
        title_state_.utc_hour = utc.tm_hour;
        title_state_.utc_minute = utc.tm_min;
        std::string text = window_title(title_state_);
        if (text == title_) return;
        SDL_SetWindowTitle(window_, text.c_str());
        title_ = text;
    }

    // A full buffer drops the key, as a PC's does.
    void push(const std::vector<std::uint16_t> &codes) {
        for (std::uint16_t code : codes)
            pc_.push_host_key(code);
    }

    // Only what changed since the last frame is converted and uploaded to the texture (see
    // WindowFrame). SDL's software renderer draws straight into the window's picture, which
    // keeps what it was given, and shows it by sending that picture to the X server: there
    // only the changed rectangles are scaled into it again where each source pixel covers a
    // whole square of window pixels, and only those rectangles are sent. Where the scaling
    // is not whole (the 640x400 text screen on a 4:3 picture, a window between multiples),
    // a part would not be scaled as the whole picture is, so the picture is scaled whole and
    // only the changed places sent. A window event, a new size or a lost texture shows all.
    void present(bool cursor_on, bool whole) {
        machine::Vga::Changes changes = pc_.vga.take_changes();
        if (reupload_) frame_.invalidate();
        reupload_ = false;
        WindowFrame::Update u = frame_.update(pc_.vga, changes, cursor_on);
        if (u.rects.empty() && !whole) return; // marked, but nothing shows differently
        int width = frame_.width(), height = frame_.height();
        SDL_Texture *texture = height == text_h ? text_ : graphics_;
        const std::uint32_t *pixels = frame_.pixels().data();
        constexpr int pitch = vga_w * int(sizeof(std::uint32_t));
        for (const FrameRect &r : u.rects) {
            SDL_Rect band{r.x, r.y, r.w, r.h};
            SDL_UpdateTexture(texture, &band, pixels + std::size_t(r.y) * vga_w + std::size_t(r.x),
                              pitch);
        }
        ++frames_;
        int out_w, out_h;
        SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
        Placement p = place_picture(out_w, out_h);
        // Sharp pixels when each source pixel covers two or more; smoothed below that,
        // where dropped or doubled lines would show.
        bool exact = p.w % width == 0 && p.h % height == 0;
        bool sharp = exact || (p.w >= 2 * width && p.h >= 2 * height);
        SDL_SetTextureScaleMode(texture, sharp ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        bool same_place = p.x == shown_at_.x && p.y == shown_at_.y && p.w == shown_at_.w &&
                          p.h == shown_at_.h && texture == shown_texture_;
        if (whole || u.whole || !software_ || !same_place) {
            SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
            SDL_RenderClear(renderer_);
            SDL_Rect dest{p.x, p.y, p.w, p.h};
            SDL_RenderCopy(renderer_, texture, nullptr, &dest);
            SDL_RenderPresent(renderer_);
            shown_at_ = p;
            shown_texture_ = texture;
            return;
        }
        // Where the changed rectangles land in the window, with a pixel round them for the
        // smoothing's reach when the scaling is not whole.
        sent_.clear();
        int margin = exact ? 0 : 2;
        for (const FrameRect &r : u.rects) {
            int x0 = p.x + int(std::int64_t(r.x) * p.w / width) - margin;
            int y0 = p.y + int(std::int64_t(r.y) * p.h / height) - margin;
            int x1 = p.x + int((std::int64_t(r.x + r.w) * p.w + width - 1) / width) + margin;
            int y1 = p.y + int((std::int64_t(r.y + r.h) * p.h + height - 1) / height) + margin;
            x0 = std::max(x0, p.x);
            y0 = std::max(y0, p.y);
            x1 = std::min(x1, p.x + p.w);
            y1 = std::min(y1, p.y + p.h);
            SDL_Rect to{x0, y0, x1 - x0, y1 - y0};
            if (exact) {
                SDL_Rect from{r.x, r.y, r.w, r.h};
                SDL_RenderCopy(renderer_, texture, &from, &to);
            }
            sent_.push_back(to);
        }
        if (!exact) {
            SDL_Rect dest{p.x, p.y, p.w, p.h};
            SDL_RenderCopy(renderer_, texture, nullptr, &dest);
        }
        SDL_RenderFlush(renderer_);
        if (SDL_UpdateWindowSurfaceRects(window_, sent_.data(), int(sent_.size())) != 0) {
            // The window's picture is not at hand (a resize under way): all of it is shown.
            trace("window", "cannot show the changed places: %s", SDL_GetError());
            SDL_RenderPresent(renderer_);
        }
    }

    void run() {
        if (!create()) return;
        steady::time_point start = steady::now(), next_frame = start;
        std::uint64_t shown_version = ~std::uint64_t(0);
        bool shown_cursor = false;
        while (!stopping_) {
            steady::time_point now = steady::now();
            if (now >= next_title_) update_title(now);
            auto since = now - start;
            bool cursor_on = cursor_shown(since);
            bool text;
            {
                std::lock_guard lock(pc_.vga.mutex); // the mode set changes it under the lock
                text = !pc_.vga.graphics;
            }
            std::uint64_t version = pc_.vga.version.load(std::memory_order_acquire);
            bool visible =
                !(SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
            bool changed =
                repaint_ || version != shown_version || (text && cursor_on != shown_cursor);
            steady::duration wait = idle_wait;
            bool wake_on_change = true;
            if (changed && visible) {
                if (now >= next_frame) {
                    present(cursor_on, repaint_);
                    shown_version = version;
                    shown_cursor = cursor_on;
                    repaint_ = false;
                    next_frame = now + frame_period_;
                    continue;
                }
                // A frame is due at the next refresh: changes until then wait for it.
                wait = next_frame - now;
                wake_on_change = false;
            } else if (text) {
                auto to_flip = cursor_half_period - since % cursor_half_period;
                wait = std::min<steady::duration>(wait, to_flip);
            }
            if (!visible) wait = idle_wait;
            wait = std::min<steady::duration>(wait, next_title_ - now);
            if (x_fd_ < 0) wait = std::min<steady::duration>(wait, stop_poll);
            int ms = std::max(1, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
            if (x_fd_ >= 0)
                sleep_on_x(ms, wake_on_change && visible, version);
            else if (SDL_Event e; SDL_WaitEventTimeout(&e, ms))
                handle(e);
            SDL_Event e;
            while (SDL_PollEvent(&e))
                handle(e);
        }
        destroy();
    }

    // Sleeps until X sends something, close() is called, the screen changes after
    // `version` (when asked for) or ms have passed. The events SDL has already read were
    // handled before, so what comes next shows on the connection.
    void sleep_on_x(int ms, bool on_change, std::uint64_t version) {
        pc_.vga.change_fd.store(on_change ? wake_fd_ : -1);
        // A change between the look at the version and the store above would not write.
        if (on_change && pc_.vga.version.load() != version) ms = 0;
        pollfd fds[2] = {{x_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (!stopping_) poll(fds, 2, ms);
        pc_.vga.change_fd.store(-1);
        std::uint64_t count;
        (void)!read(wake_fd_, &count, sizeof count);
    }

    machine::Machine &pc_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable started_;
    bool ready_ = false, ok_ = false;
    std::string error_;

    SDL_Window *window_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    SDL_Texture *text_ = nullptr, *graphics_ = nullptr;
    WindowFrame frame_;
    std::vector<SDL_Rect> sent_; // the window's places sent to the X server this frame
    std::uint64_t frames_ = 0;   // frames shown
    double opened_cpu_ms_ = 0;   // the thread's CPU once the window was open
    SdlKeys keys_;
    bool repaint_ = true;
    bool reupload_ = true;
    bool software_ = false;                // SDL's software renderer
    Placement shown_at_{0, 0, 0, 0};       // where the last whole frame went
    SDL_Texture *shown_texture_ = nullptr; // and which texture it showed
    steady::duration frame_period_ = std::chrono::microseconds(1'000'000 / most_frames_hz);
    int x_fd_ = -1;    // the X connection, on X11
    int wake_fd_ = -1; // eventfd written by close() and by the VGA's changes

    // The title: what it shows, and the looks at the station behind it.
    StationLook look_{pc_};
    TitleState title_state_;
    std::string title_;
    steady::time_point next_title_{};
};

Display *display = nullptr; // lives for the whole run once opened

bool display_reachable() {
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    return (x && *x) || (wayland && *wayland) || (driver && *driver);
}

} // namespace

Placement place_picture(int window_w, int window_h) {
    double fit = std::min(window_w / double(vga_w), window_h / double(vga_h));
    int k = int(std::floor(fit));
    int w, h;
    if (k >= 1 && k >= integer_share * fit) {
        w = k * vga_w;
        h = k * vga_h;
    } else {
        w = std::max(1, int(std::lround(fit * vga_w)));
        h = std::max(1, int(std::lround(fit * vga_h)));
    }
    return Placement{(window_w - w) / 2, (window_h - h) / 2, w, h};
}

void default_window_size(int usable_w, int usable_h, int &w, int &h) {
    int k = std::max(1, std::min(usable_w / vga_w, (usable_h - frame_room_px) / vga_h));
    w = k * vga_w;
    h = k * vga_h;
}

std::string window_title(const TitleState &state) {
    std::string title = std::string("mthell - ") + screen_name(state.screen);
    std::string source = short_source(state.capture_source);
    if (!source.empty()) title += " | rx " + source;
    if (!state.dial.empty()) title += " | " + plain_ascii(state.dial);
    if (state.transmitting) title += " | TX";
    if (state.ptt) title += " | PTT";
    if (!state.watch.empty()) title += " | WATCH " + plain_ascii(state.watch);
    if (!state.picture.empty()) title += " | " + plain_ascii(state.picture);
    char clock[16];
    std::snprintf(clock, sizeof clock, " | %02d:%02d UTC", state.utc_hour, state.utc_minute);
    return title + clock;
}

bool start_sdl_display(machine::Machine &pc, const std::string &capture_source,
                       std::string &error) {
    if (!display_reachable()) {
        error = "no display is reachable (DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER are not "
                "set); use --display headless --keys FILE";
        return false;
    }
    auto *d = new Display(pc, capture_source);
    if (!d->open(error)) {
        delete d;
        return false;
    }
    display = d;
    return true;
}

void stop_sdl_display() {
    if (display) display->close();
}

} // namespace host
