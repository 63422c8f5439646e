// The station's screen for the page: the VGA as the window shows it, streamed to each
// WebSocket client of /screen, and the station's state beside it.
//
// One thread ("web-screen"), running only while a client is connected, looks at the
// screen at most 20 times a second and only when the VGA marked a change for the page (or
// the text cursor blinks). It composes the changed rows exactly as the window does
// (display/screen_compose.h), compares them with the frame it composed last and adds the
// rectangles that changed to each client's pending region. A client's message is built
// when the client asks for it, from the frame as it is then, for its whole pending region:
// a slow client gets the latest pixels, never a backlog, and what it has pending is at
// most one rectangle per band of 16 rows.
//
// A binary message is a screen update. Integers are little-endian.
//
//   u8  'S'
//   u8  flags: 1 whole screen (every pixel follows: the canvas takes the size below),
//              2 a colour table follows, 4 the rectangles are zlib-compressed,
//              8 the rectangles' pixels are RGB triples instead of colour indices
//   u16 width, u16 height           the screen's size: 640x480 graphics, 640x400 text
//   u64 taken                       when the oldest change in it was taken off the screen,
//                                   microseconds since 1970 on the host's clock
//   [flags & 2] u8 count-1, then count x (u8 red, green, blue): the colour table (1-256
//              colours), which stands until the next one
//   u16 rectangles
//   rectangles, in zlib format when flags & 4: each u16 x, y, w, h, then w*h pixels row by
//              row, a byte each (an index into the colour table) or three (flags & 8)
//
// The screen shows at most 16 colours at a time, so a waterfall line is a few hundred
// bytes of indices before compression. The colours are the window's 0xRRGGBB exactly.
//
// A text message is the station's state, when it changes and once a second:
//   {"type":"state","screen":"receive","source":"demo","dial":"14.0790 MHz USB","tx":false,
//    "ptt":false,"watch":null,"utc":"2026-12-25T07:31:05Z","version":"0.1.0"}
// "screen" is one of receive, transmit, menu, pictures; "dial" and "watch" are null when
// there is none; "utc" is the run's clock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/display/station_look.h"
#include "platform/host/web/stream.h"
#include "platform/machine/machine.h"

namespace host::web {

class ScreenFeed final : public StreamSource {
  public:
    struct Config {
        // Off for a feed driven by update() and update_state() (tests, benchmarks).
        bool thread = true;
        std::chrono::milliseconds frame_period{50}; // at most 20 looks a second
    };

    // capture_source is the --rx value, as the window's title names it. Made before the
    // system draws (the screen is shared with the feed's thread from then on); it outlives
    // the streams it opens.
    ScreenFeed(machine::Machine &pc, std::string capture_source);
    ScreenFeed(machine::Machine &pc, std::string capture_source, Config config);
    ~ScreenFeed() override;

    std::unique_ptr<Stream> open() override;

    // One look at the screen: the changes since the last one go to every client's pending
    // region. What the thread does at most 20 times a second.
    void update(bool cursor_on);
    // One look at the station: a state message for every client when it changed, or when
    // `due` (once a second).
    void update_state(bool due);

    static constexpr int band_rows = 16;
    static constexpr int bands = machine::Vga::height / band_rows;

  private:
    class Client;
    struct Rect {
        int x0, y0, x1, y1; // x1, y1 past the end; empty when x0 >= x1
        bool empty() const { return x0 >= x1 || y0 >= y1; }
        void add(const Rect &r);
    };
    struct Pending {
        bool whole = true;
        std::array<Rect, bands> band{};
        bool state = false;
        bool closed = false;
        std::uint64_t taken_us = 0; // of the oldest change pending; 0 when none
        void clear_region();
    };

    void run();
    void start_thread();
    void stop_thread();
    void forget(Client *client);
    // Calls each client's ready callback, after letting go of the lock (on mutex_).
    void tell_clients(std::unique_lock<std::mutex> &lock);
    // Under mutex_: the rectangles of composed rows [first, last] that differ from frame_,
    // copied into it.
    void take_rows(const std::vector<std::uint32_t> &composed, int first, int last,
                   std::array<Rect, bands> &changed);

    machine::Machine &pc_;
    std::string capture_source_;
    Config config_;

    // The feed's thread and the composition: touched by the thread alone (or the caller
    // of update()).
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int wake_fd_ = -1;
    std::mutex life_; // opens and the last close, which start and stop the thread
    std::vector<std::uint32_t> graphics_, text_;
    bool composed_once_ = false, composed_graphics_ = false;
    std::array<std::uint8_t, 16> palette_{};
    std::array<machine::Rgb6, 256> dac_{};
    StationLook look_;
    TitleState facts_;
    std::string facts_json_; // the state without its time, to tell a change

    // What the clients take, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint32_t> frame_;
    int frame_width_ = 0, frame_height_ = 0;
    bool have_frame_ = false;
    std::string state_; // the last state message
    std::vector<Client *> clients_;
};

} // namespace host::web
