/*
 * Follows the emulated VGA and the station's state and hands both to any number of clients as
 * messages. The feed's thread composes the screen, compares it with frame_ and adds the
 * differences to each client's pending region; a client's next() later copies those pixels out of
 * frame_ and encodes them on its own thread. mutex_ guards the frame, the state text and what is
 * pending, while life_ guards starting and stopping the thread. Where both are needed, life_ is
 * taken first.
 */
#include "platform/host/web/screen_feed.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/host/display/screen_compose.h"
#include "platform/host/base/run_time.h"
#include "platform/host/web/screen_message.h"

namespace host::web {

namespace {

using steady = std::chrono::steady_clock;
using Viewer = machine::Vga::Viewer;
constexpr int vga_w = machine::Vga::width, vga_h = machine::Vga::height;
// The station is looked at this often, and its state sent at least once a second.
constexpr auto look_period = std::chrono::milliseconds(250);
constexpr auto state_period = std::chrono::seconds(1);

std::uint64_t utc_now_us() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return std::uint64_t(t.tv_sec) * 1000000u + std::uint64_t(t.tv_nsec) / 1000u;
}

} // namespace

// Grows this rectangle to the box around both, so pixels between them may be sent unchanged:
// {10,0,20,1} with {300,5,310,6} gives {10,0,310,6}. An empty one is passed over, as its zeros
// would pull the box to the corner.
void ScreenFeed::Rect::add(const Rect &r) {
    if (r.empty()) return;
    if (empty()) {
        *this = r;
        return;
    }
    x0 = std::min(x0, r.x0);
    y0 = std::min(y0, r.y0);
    x1 = std::max(x1, r.x1);
    y1 = std::max(y1, r.y1);
}

// Forgets the picture part only: a waiting state message and the closed mark stay. taken_us goes
// to 0 so that the next change sets its own time.
void ScreenFeed::Pending::clear_region() {
    whole = false;
    taken_us = 0;
    band.fill(Rect{0, 0, 0, 0});
}

// A client's stream: what it has pending lives in the feed, under the feed's mutex; the
// message is built on the client's sender thread.
class ScreenFeed::Client final : public Stream {
  public:
    explicit Client(ScreenFeed &feed) : feed_(feed) {}
    // Taking out the last client joins the feed's thread, so a client must not be destroyed on
    // that thread, for instance from its ready callback, nor with mutex_ held.
    ~Client() override { feed_.forget(this); }

    bool next(Message &out, std::chrono::milliseconds wait) override {
        std::vector<ScreenRect> rects;
        bool whole;
        int width, height;
        std::uint64_t taken_us;
        {
            std::unique_lock lock(feed_.mutex_);
            // A new client has whole set, but there is nothing to send until the first frame has
            // been composed.
            auto region = [&] {
                if (!feed_.have_frame_) return false;
                if (pending.whole) return true;
                for (const Rect &r : pending.band)
                    if (!r.empty()) return true;
                return false;
            };
            // The whole screen comes first; the state only after it.
            auto ready = [&] {
                return pending.closed || region() || (pending.state && !pending.whole);
            };
            // False means either that the wait ran out or that the stream was closed.
            if (!feed_.changed_.wait_for(lock, wait, ready) || pending.closed) return false;
            // Pixels go before the state whenever both wait; the state mark then stays set for a
            // later call.
            if (!region()) {
                pending.state = false;
                out.binary = false;
                out.bytes.assign(feed_.state_.begin(), feed_.state_.end());
                return true;
            }
            width = feed_.frame_width_;
            height = feed_.frame_height_;
            whole = pending.whole;
            // A client that joins after a frame was composed has the whole screen pending but no
            // time for it, so the present time is used.
            taken_us = pending.taken_us ? pending.taken_us : utc_now_us();
            std::vector<Rect> taken;
            if (whole) {
                taken.push_back(Rect{0, 0, width, height});
            } else {
                // Bands changed in the same columns, one below the other (a waterfall line
                // across them), go as one rectangle.
                for (const Rect &r : pending.band) {
                    // Two full-width bands {0,0,640,16} and {0,16,640,32} become {0,0,640,32}.
                    // Only the last rectangle taken is tried, which is enough because the bands
                    // run from top to bottom.
                    if (r.empty()) continue;
                    if (!taken.empty() && taken.back().x0 == r.x0 && taken.back().x1 == r.x1 &&
                        taken.back().y1 == r.y0)
                        taken.back().y1 = r.y1;
                    else
                        taken.push_back(r);
                }
            }
            // Clearing and copying happen under one hold of the lock, so a change that comes later
            // is neither lost nor already in this message.
            pending.clear_region();
            // Only the copy is under the lock; the encoding is not.
            for (const Rect &r : taken) {
                ScreenRect s{
                    r.x0, r.y0, std::min(r.x1, width) - r.x0, std::min(r.y1, height) - r.y0, {}};
                if (s.w <= 0 || s.h <= 0) continue;
                s.pixels.resize(std::size_t(s.w) * s.h);
                for (int y = 0; y < s.h; ++y)
                    std::memcpy(s.pixels.data() + std::size_t(y) * s.w,
                                feed_.frame_.data() + std::size_t(s.y + y) * width + s.x,
                                std::size_t(s.w) * sizeof(std::uint32_t));
                rects.push_back(std::move(s));
            }
        }
        out.binary = true;
        encoder_.encode(whole, width, height, taken_us, rects, out.bytes);
        return true;
    }

    void close() override {
        std::lock_guard lock(feed_.mutex_);
        // Set under the mutex so that a next() about to wait cannot miss it. All clients wait on
        // the one condition variable, so all are woken and each checks its own mark.
        pending.closed = true;
        feed_.changed_.notify_all();
    }

    bool set_ready(std::function<void()> ready) override {
        std::lock_guard lock(feed_.mutex_);
        // tell_clients holds its own share of the callback, so replacing it or destroying the
        // client during a call does not free it. What is already pending is not announced here.
        ready_ = std::make_shared<std::function<void()>>(std::move(ready));
        return true;
    }

    Pending pending; // under the feed's mutex
    // Told when the client has something new, outside the feed's lock; a copy is taken
    // under it, so the call may come just after the client closed.
    std::shared_ptr<std::function<void()>> ready_; // under the feed's mutex

  private:
    ScreenFeed &feed_;
    ScreenMessageEncoder encoder_;
};

ScreenFeed::ScreenFeed(machine::Machine &pc, std::string capture_source)
    : ScreenFeed(pc, std::move(capture_source), Config{}) {}

ScreenFeed::ScreenFeed(machine::Machine &pc, std::string capture_source, Config config)
    : pc_(pc), capture_source_(std::move(capture_source)), config_(config), look_(pc) {
    facts_.capture_source = capture_source_;
    // The page's thread copies the screen whenever a client connects: drawing takes the
    // VGA's lock from the start.
    pc_.vga.shared = true;
}

ScreenFeed::~ScreenFeed() {
    std::lock_guard life(life_);
    stop_thread();
}

std::unique_ptr<Stream> ScreenFeed::open() {
    std::lock_guard life(life_);
    auto client = std::make_unique<Client>(*this);
    {
        std::lock_guard lock(mutex_);
        // The client is registered before the thread starts, so the first frame finds it in the
        // list.
        clients_.push_back(client.get());
        client->pending.state = !state_.empty();
    }
    if (config_.thread && !thread_.joinable()) start_thread();
    return client;
}

void ScreenFeed::forget(Client *client) {
    std::lock_guard life(life_);
    bool last;
    {
        std::lock_guard lock(mutex_);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
        last = clients_.empty();
    }
    // The thread takes mutex_ to publish a frame, so joining it with that lock held would
    // deadlock; only life_ is held here, which also keeps open() from starting a thread meanwhile.
    if (last) stop_thread();
}

void ScreenFeed::start_thread() {
    stopping_ = false;
    if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "web-screen");
}

void ScreenFeed::stop_thread() {
    if (thread_.joinable()) {
        // Set before the write, so the thread finds it true when the write wakes it from poll.
        stopping_ = true;
        if (wake_fd_ >= 0) {
            std::uint64_t one = 1;
            (void)!write(wake_fd_, &one, sizeof one);
        }
        thread_.join();
    }
    if (wake_fd_ >= 0) {
        // The VGA is told to forget the descriptor before it is closed, as the number may soon
        // belong to another file.
        pc_.vga.page_change_fd.store(-1);
        ::close(wake_fd_);
        wake_fd_ = -1;
    }
    // Nobody looks: drawing need not mark for the page, and the next client starts afresh.
    pc_.vga.stop_viewing(Viewer::page);
    composed_once_ = false;
    std::lock_guard lock(mutex_);
    // Without a frame, the next update copies the whole composition and marks it whole for each
    // client, in place of comparing with a stale picture.
    have_frame_ = false;
    state_.clear();
    facts_json_.clear();
}

void ScreenFeed::run() {
    steady::time_point start = steady::now(), next_frame = start, next_look = start,
                       next_state = start;
    // The highest value stands for no version shown yet, so the first pass draws.
    std::uint64_t shown_version = ~std::uint64_t(0);
    bool shown_cursor = false;
    while (!stopping_) {
        steady::time_point now = steady::now();
        if (now >= next_look) {
            bool due = now >= next_state;
            update_state(due);
            if (due) next_state = now + state_period;
            next_look = now + look_period;
        }
        bool cursor_on = cursor_shown(now - start);
        bool text;
        {
            std::lock_guard lock(pc_.vga.mutex);
            text = !pc_.vga.graphics;
        }
        std::uint64_t version = pc_.vga.page_version.load(std::memory_order_acquire);
        // The cursor's blink counts as a change only in text mode; in graphics the version alone
        // decides.
        bool changed = version != shown_version || (text && cursor_on != shown_cursor);
        steady::duration wait = next_look - now;
        bool wake_on_change = true;
        if (changed) {
            if (now >= next_frame) {
                update(cursor_on);
                // This is the version read before composing. A change that arrives during update()
                // leaves the counter different, so the next pass draws again.
                shown_version = version;
                shown_cursor = cursor_on;
                next_frame = now + config_.frame_period;
                continue;
            }
            // The change is already known and only the frame period holds it back, so further
            // changes need not wake the thread: the wait ends at next_frame or the next look,
            // whichever is sooner.
            wait = std::min<steady::duration>(wait, next_frame - now);
            wake_on_change = false;
        } else if (text) {
            auto since = now - start;
            // Sleeps to the next blink edge: with a half period of 200 ms, 450 ms after the start
            // leaves 200 - 50 = 150 ms.
            wait =
                std::min<steady::duration>(wait, cursor_half_period - since % cursor_half_period);
        }
        // Rounded up and at least 1, since rounding down would wake the thread just before its
        // time and make it spin.
        int ms = std::max(1, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        pc_.vga.page_change_fd.store(wake_on_change ? wake_fd_ : -1);
        // A change between the look at the version and the store above would not write.
        if (wake_on_change && pc_.vga.page_version.load() != version) ms = 0;
        pollfd fd{wake_fd_, POLLIN, 0};
        if (!stopping_ && ms > 0) poll(&fd, 1, ms);
        pc_.vga.page_change_fd.store(-1);
        // Reading resets the eventfd's counter, without which the next poll would return at once.
        // The descriptor is non-blocking, so an empty counter does not hold the thread. A stop
        // signal read away here is not lost, as the loop tests stopping_ itself.
        std::uint64_t count;
        (void)!read(wake_fd_, &count, sizeof count);
    }
}

void ScreenFeed::update(bool cursor_on) {
    std::uint64_t now_us = utc_now_us();
    std::bitset<vga_h> rows = pc_.vga.take_changed_rows(Viewer::page);
    bool graphics;
    {
        std::lock_guard lock(pc_.vga.mutex);
        graphics = pc_.vga.graphics;
        // New colours change how every row looks, so all rows are composed again, whether marked
        // as changed or not. The copies are kept for the next comparison.
        if (graphics && (pc_.vga.palette != palette_ ||
                         std::memcmp(pc_.vga.dac.data(), dac_.data(), sizeof dac_) != 0)) {
            palette_ = pc_.vga.palette;
            dac_ = pc_.vga.dac;
            rows.set();
        }
    }
    // After a mode change or a fresh start the composed buffer does not hold this screen yet, so
    // the changed rows alone would not make it complete.
    if (!composed_once_ || graphics != composed_graphics_) rows.set();
    composed_once_ = true;
    composed_graphics_ = graphics;
    const std::vector<std::uint32_t> *composed = &graphics_;
    int width = vga_w, height = vga_h;
    if (graphics) {
        if (rows.none()) return;
        compose_graphics_rows(pc_.vga, rows, graphics_);
    } else {
        // The text screen is composed whole, as the window does; its cells are compared.
        compose_frame(pc_.vga, cursor_on, text_, width, height);
        composed = &text_;
        rows.reset();
        for (int y = 0; y < height; ++y)
            rows.set(std::size_t(y));
        // The mode went to graphics meanwhile: composed whole again next time.
        if (height == vga_h) composed_once_ = false;
    }
    std::array<Rect, bands> changed{};
    std::unique_lock lock(mutex_);
    // Rectangles make sense only against a frame of the same size, so the first frame and a change
    // between 640x400 and 640x480 replace everything.
    if (!have_frame_ || width != frame_width_ || height != frame_height_) {
        frame_ = *composed;
        frame_width_ = width;
        frame_height_ = height;
        have_frame_ = true;
        for (Client *c : clients_) {
            c->pending.whole = true;
            // An earlier time is kept, so the message carries the time of the oldest change the
            // client has not received.
            if (!c->pending.taken_us) c->pending.taken_us = now_us;
        }
    } else {
        for (auto [first, last] : row_runs(rows))
            take_rows(*composed, first, last, changed);
        bool any = false;
        for (const Rect &r : changed)
            any = any || !r.empty();
        // Rows drawn again with the same pixels wake no client.
        if (!any) return;
        for (Client *c : clients_) {
            for (int b = 0; b < bands; ++b)
                c->pending.band[std::size_t(b)].add(changed[std::size_t(b)]);
            if (!c->pending.taken_us) c->pending.taken_us = now_us;
        }
    }
    changed_.notify_all();
    tell_clients(lock);
}

// The caller must hold the lock and finds it released afterwards. A callback may therefore call
// next() or close(), which take the same mutex.
void ScreenFeed::tell_clients(std::unique_lock<std::mutex> &lock) {
    std::vector<std::shared_ptr<std::function<void()>>> ready;
    for (Client *c : clients_)
        if (c->ready_) ready.push_back(c->ready_);
    lock.unlock();
    for (const auto &r : ready)
        (*r)();
}

void ScreenFeed::take_rows(const std::vector<std::uint32_t> &composed, int first, int last,
                           std::array<Rect, bands> &changed) {
    // The second bound keeps a row number beyond the frame from reading or writing past its
    // buffers.
    for (int y = first; y <= last && y < frame_height_; ++y) {
        const std::uint32_t *in = composed.data() + std::size_t(y) * frame_width_;
        std::uint32_t *out = frame_.data() + std::size_t(y) * frame_width_;
        int x0 = 0;
        while (x0 < frame_width_ && in[x0] == out[x0])
            ++x0;
        if (x0 == frame_width_) continue;
        int x1 = frame_width_;
        // This needs no lower bound, because the column x0 is known to differ and stops it.
        // Differences at columns 5 and 9 give x0 = 5 and x1 = 10, so five pixels are copied.
        while (in[x1 - 1] == out[x1 - 1])
            --x1;
        std::memcpy(out + x0, in + x0, std::size_t(x1 - x0) * sizeof(std::uint32_t));
        // Row 37 falls in band 37 / 16 = 2. Several changed rows of a band end up in one box.
        changed[std::size_t(y / band_rows)].add(Rect{x0, y, x1, y + 1});
    }
}

void ScreenFeed::update_state(bool due) {
    look_.look(facts_);
    using json = nlohmann::ordered_json;
    json state = {
        {"type", "state"},
        {"screen", screen_name(facts_.screen)},
        {"source", short_source(capture_source_)},
        {"dial", facts_.dial.empty() ? json(nullptr) : json(plain_ascii(facts_.dial))},
        {"tx", facts_.transmitting},
        {"ptt", facts_.ptt},
        {"watch", facts_.watch.empty() ? json(nullptr) : json(plain_ascii(facts_.watch))},
    };
    // Compared before the clock and version are added; with "utc" in the text it would differ each
    // second and hide whether the station changed.
    std::string facts = state.dump();
    if (!due && facts == facts_json_) return;
    facts_json_ = facts;
    state["utc"] = iso_utc(run_utc_seconds());
    state["version"] = MTHELL_VERSION;
    std::string text = state.dump();
    // The text is built outside the lock. A client that has not yet taken the previous state gets
    // only this one, as there is a single state_ and a mark per client.
    std::unique_lock lock(mutex_);
    state_ = text;
    for (Client *c : clients_)
        c->pending.state = true;
    changed_.notify_all();
    tell_clients(lock);
}

} // namespace host::web
