#include "platform/host/audio/sdl_audio.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <pthread.h>
#include <thread>
#include <vector>

#include "platform/host/audio/alsa_messages.h"
#include "platform/host/audio/ptt.h"
#include "platform/host/audio/sdl_audio_queue.h"
#include "platform/host/base/exit.h"
#include "platform/host/base/sdl_common.h"
#include "platform/host/base/trace.h"
#include "platform/machine/machine.h"

namespace host {

namespace {

constexpr int fallback_rate_hz = 48000;
// Device callbacks of about 50 ms for capture and 40 ms for playback. The sound server
// keeps about one callback of playback: a shorter one plays gaps on the air whenever the
// host is busy for a moment; capture waits in the server's larger buffer, and its callback
// thread wakes once a callback, so a longer one costs less (the card's pull is paced by the
// queue, which holds two callbacks).
constexpr int capture_callbacks_per_second = 20;
constexpr int playback_callbacks_per_second = 25;
// After the last sample was handed to the device, the line stays keyed this many more
// callbacks: the sound server's own buffer (one callback) has played out by then.
constexpr int tail_callbacks = 2;
// At exit, playback still queued is given this much longer than its length to play out.
constexpr double finish_grace_s = 1.0;

std::string lower(std::string s) {
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool audio_started(std::string &error) {
    static bool ok = false;
    static std::string why;
    static bool tried = false;
    if (!tried) {
        tried = true;
        keep_alsa_messages_in_the_trace();
        ok = sdl_start(SDL_INIT_AUDIO, why);
    }
    error = why;
    return ok;
}

const char *kind(bool capture) {
    return capture ? "capture" : "playback";
}

// The devices of one kind in SDL's order; --list-devices numbers them from 1 in it.
std::vector<std::string> device_names(bool capture) {
    std::vector<std::string> names;
    int n = SDL_GetNumAudioDevices(capture);
    for (int i = 0; i < n; ++i) {
        const char *name = SDL_GetAudioDeviceName(i, capture);
        names.push_back(name ? name : "");
    }
    return names;
}

// One line "  N: NAME" for each of the devices at the indexes given, each after a newline.
std::string numbered(const std::vector<std::string> &names, const std::vector<std::size_t> &which) {
    std::string out;
    for (std::size_t i : which)
        out += "\n  " + std::to_string(i + 1) + ": " + names[i];
    return out;
}

std::string label(const std::string &name, bool capture) {
    if (name.empty()) return capture ? "the default capture device" : "the default playback device";
    return (capture ? "capture device '" : "playback device '") + name + "'";
}

// Opens the device of that name (empty: the default) at its own rate, mono, 32-bit float,
// with callbacks of about the length given above.
SDL_AudioDeviceID open_device(const std::string &name, bool capture, SDL_AudioCallback callback,
                              void *self, SDL_AudioSpec &got, std::string &error) {
    if (!audio_started(error)) return 0;
    SDL_AudioSpec native{};
    int rate = fallback_rate_hz;
    if (name.empty()) {
        char *default_name = nullptr;
        if (SDL_GetDefaultAudioInfo(&default_name, &native, capture) == 0 && native.freq > 0)
            rate = native.freq;
        SDL_free(default_name);
    } else {
        int n = SDL_GetNumAudioDevices(capture);
        for (int i = 0; i < n; ++i)
            if (const char *d = SDL_GetAudioDeviceName(i, capture);
                d && name == d && SDL_GetAudioDeviceSpec(i, capture, &native) == 0 &&
                native.freq > 0) {
                rate = native.freq;
                break;
            }
    }
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    int frames = 1;
    int per_second = capture ? capture_callbacks_per_second : playback_callbacks_per_second;
    while (frames * 2 <= rate / per_second)
        frames *= 2;
    want.samples = Uint16(frames);
    want.callback = callback;
    want.userdata = self;
    SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), capture, &want, &got,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (!id) error = SDL_GetError();
    return id;
}

// A device is open only while the card runs it: an open SDL device costs a thread and the
// sound server's work even when paused. It is opened once at start to report at once when
// it cannot be.
class SdlCapture : public CaptureSource {
  public:
    explicit SdlCapture(std::string name) : name_(std::move(name)) {}
    ~SdlCapture() override { close(); }

    bool probe(std::string &error) {
        if (!open(error)) return false;
        close();
        return true;
    }

    void start(int rate_hz) override {
        if (failed_) return;
        std::string error;
        if (!device_ && !open(error)) {
            failed_ = true;
            std::fprintf(stderr, "mthell: cannot open %s any more: %s; the card captures silence\n",
                         label(name_, true).c_str(), error.c_str());
            trace("capture-device-lost");
            return;
        }
        queue_->start(rate_hz);
        SDL_PauseAudioDevice(device_, 0);
    }
    void stop() override { close(); }
    void read(std::int16_t *out, std::size_t n) override {
        if (!device_ || gone()) {
            std::fill(out, out + n, 0);
            return;
        }
        queue_->pull(out, n);
        std::uint64_t u = queue_->underruns();
        if (u != reported_underruns_) {
            reported_underruns_ = u;
            trace("capture-underrun", "%llu", (unsigned long long)u);
        }
    }
    bool ended() const override { return false; }

  private:
    bool open(std::string &error) {
        SDL_AudioSpec got{};
        device_ = open_device(name_, true, callback, this, got, error);
        if (!device_) return false;
        if (!queue_ || got.freq != rate_ || got.samples != frames_)
            queue_ = std::make_unique<CaptureQueue>(got.freq, got.samples, card_burst_s());
        rate_ = got.freq;
        frames_ = got.samples;
        trace("capture-device", "%d Hz, %d frames", got.freq, int(got.samples));
        callback_queue_.store(queue_.get(), std::memory_order_release);
        return true;
    }

    void close() {
        if (device_) SDL_CloseAudioDevice(device_);
        device_ = 0;
    }

    static void callback(void *self, Uint8 *stream, int len) {
        auto *c = static_cast<SdlCapture *>(self);
        if (CaptureQueue *q = c->callback_queue_.load(std::memory_order_acquire)) {
            q->push(reinterpret_cast<const float *>(stream), std::size_t(len) / sizeof(float));
            machine::poke_machine(); // the halted system takes the halves due now, in one go
        }
    }

    bool gone() {
        if (failed_) return true;
        if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) return false;
        failed_ = true;
        std::fprintf(stderr, "mthell: %s has gone away: the card captures silence\n",
                     label(name_, true).c_str());
        trace("capture-device-lost");
        close();
        return true;
    }

    std::string name_;
    SDL_AudioDeviceID device_ = 0;
    int rate_ = 0, frames_ = 0;
    std::unique_ptr<CaptureQueue> queue_;
    // The queue as SDL's audio thread takes it, published at the end of open(): the thread
    // sees the queue and all that open() set up by this, not through SDL's own hand-over.
    std::atomic<CaptureQueue *> callback_queue_{nullptr};
    bool failed_ = false;
    std::uint64_t reported_underruns_ = 0;
};

// Playback stays open after the card stops until what is queued has played out; then the
// push-to-talk line drops and a helper thread closes the device.
class SdlPlayback : public PlaybackSink {
  public:
    explicit SdlPlayback(std::string name) : name_(std::move(name)) {}
    // The closer thread ends before the sink goes (without a card the sink goes at exit).
    ~SdlPlayback() override {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
        }
        released_cv_.notify_all();
        if (closer_.joinable()) closer_.join();
    }

    bool probe(std::string &error) {
        std::lock_guard lock(mutex_);
        if (!open(error)) return false;
        close();
        if (closer_.joinable()) return true; // probed before: its closer runs
        closer_ = std::thread([this] { close_when_played(); });
        pthread_setname_np(closer_.native_handle(), "playback-close");
        return true;
    }

    void start(int rate_hz) override {
        std::lock_guard lock(mutex_);
        if (failed_) return;
        std::string error;
        if (!device_ && !open(error)) {
            failed_ = true;
            std::fprintf(stderr,
                         "mthell: cannot open %s any more: %s; the card's output is "
                         "dropped\n",
                         label(name_, false).c_str(), error.c_str());
            trace("playback-device-lost");
            return;
        }
        queue_->start(rate_hz);
        playing_ = true;
        released_ = false;
        pulled_ = false;
        ptt_key(true);
        SDL_PauseAudioDevice(device_, 0);
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        if (!device_ || failed_) return;
        queue_->stop(); // what is queued plays out; the callback drops the line after it
        playing_ = false;
    }
    // Only while the card plays (the device is not closed then).
    void write(const std::int16_t *samples, std::size_t n) override {
        if (!playing_ || gone()) return;
        queue_->push(samples, n);
    }
    void finish() override {
        stop();
        {
            std::lock_guard lock(mutex_);
            if (device_ && !gone()) {
                double wait_s = queue_->depth_s() + tail_callbacks * callback_s_ + finish_grace_s;
                auto deadline = std::chrono::steady_clock::now() +
                                std::chrono::milliseconds(long(wait_s * 1000));
                while (!released_ && !gone() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            close();
            quitting_ = true;
        }
        released_cv_.notify_all();
        ptt_key(false);
        trace("playback-underruns", "%llu", (unsigned long long)underruns_);
    }

  private:
    bool open(std::string &error) {
        SDL_AudioSpec got{};
        device_ = open_device(name_, false, callback, this, got, error);
        if (!device_) return false;
        callback_s_ = double(got.samples) / got.freq;
        queue_ = std::make_unique<PlaybackQueue>(got.freq, got.samples);
        tail_ = 0;
        trace("playback-device", "%d Hz, %d frames", got.freq, int(got.samples));
        callback_queue_.store(queue_.get(), std::memory_order_release);
        return true;
    }

    void close() {
        if (!device_) return;
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        underruns_ += queue_->underruns();
    }

    void close_when_played() {
        std::unique_lock lock(mutex_);
        while (!quitting_) {
            released_cv_.wait(lock, [this] { return quitting_ || (released_ && device_); });
            if (!quitting_ && released_ && !playing_) close();
        }
    }

    static void callback(void *self, Uint8 *stream, int len) {
        auto *p = static_cast<SdlPlayback *>(self);
        std::size_t n = std::size_t(len) / sizeof(float);
        PlaybackQueue *q = p->callback_queue_.load(std::memory_order_acquire);
        // Until the rig has keyed the transmitter, what the card plays waits in the queue.
        if (!q || ptt_holds_audio()) {
            std::fill_n(reinterpret_cast<float *>(stream), n, 0.0f);
            return;
        }
        q->pull(reinterpret_cast<float *>(stream), n);
        if (!p->pulled_.exchange(true)) trace("playback-first-pull");
        if (!q->drained() || p->playing_) {
            p->tail_ = 0;
            return;
        }
        if (p->tail_ < tail_callbacks && ++p->tail_ == tail_callbacks) {
            ptt_key(false);
            trace("playback-drained");
            p->released_ = true;
            p->released_cv_.notify_all();
        }
    }

    bool gone() {
        if (failed_) return true;
        if (!device_ || SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) return false;
        failed_ = true;
        ptt_key(false); // no audio can reach the transmitter any more
        std::fprintf(stderr, "mthell: %s has gone away: the card's output is dropped\n",
                     label(name_, false).c_str());
        trace("playback-device-lost");
        return true;
    }

    std::string name_;
    std::mutex mutex_; // device_ and the queue's replacement
    std::condition_variable released_cv_;
    std::thread closer_;
    SDL_AudioDeviceID device_ = 0;
    std::unique_ptr<PlaybackQueue> queue_;
    // The queue as SDL's audio thread takes it (see SdlCapture).
    std::atomic<PlaybackQueue *> callback_queue_{nullptr};
    double callback_s_ = 0.01;
    std::atomic<bool> playing_{false}, released_{false}, failed_{false};
    bool quitting_ = false;
    std::uint64_t underruns_ = 0;
    int tail_ = 0; // callbacks since the queue drained (audio thread only)
    // The device has taken audio from the queue since the card started playing.
    std::atomic<bool> pulled_{false};
};

} // namespace

DeviceChoice choose_device(const std::string &choice, bool capture, const std::string &option) {
    DeviceChoice d;
    if (!audio_started(d.error)) {
        d.outcome = DeviceChoice::Outcome::no_audio;
        return d;
    }
    if (choice.empty()) return d;
    std::vector<std::string> names = device_names(capture);
    std::vector<std::size_t> all(names.size());
    std::iota(all.begin(), all.end(), std::size_t(0));
    std::string devices = std::string(kind(capture)) + " devices";
    std::string listed =
        names.empty() ? "; the host has no " + devices : "; the " + devices + " are:";
    auto refuse = [&](const std::string &what, const std::vector<std::size_t> &shown) {
        d.outcome = DeviceChoice::Outcome::refused;
        d.error = option + " device:" + choice + ": " + what + numbered(names, shown);
        return d;
    };
    if (choice.find_first_not_of("0123456789") == std::string::npos) {
        std::size_t n = 0;
        auto read = std::from_chars(choice.data(), choice.data() + choice.size(), n);
        if (read.ec == std::errc() && n >= 1 && n <= names.size()) {
            d.name = names[n - 1];
            return d;
        }
        return refuse("no " + std::string(kind(capture)) + " device is numbered " + choice + listed,
                      all);
    }
    for (const std::string &name : names)
        if (name == choice) {
            d.name = name;
            return d;
        }
    std::vector<std::size_t> fits;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (lower(names[i]).find(lower(choice)) != std::string::npos) fits.push_back(i);
    if (fits.size() == 1) {
        d.name = names[fits[0]];
        return d;
    }
    if (fits.empty())
        return refuse("no " + std::string(kind(capture)) + " device is numbered or named '" +
                          choice + "'" + listed,
                      all);
    return refuse("'" + choice + "' fits " + std::to_string(fits.size()) + " " + devices + ":",
                  fits);
}

namespace {

// The device the command line chose, opened. A choice that is refused gives nothing and
// the error; a device that cannot be opened is warned of, and `fallback` stands in for it.
template <class Device, class Interface>
std::unique_ptr<Interface> open_device(const std::string &choice, bool capture, std::string &error,
                                       const char *instead,
                                       std::unique_ptr<Interface> (*fallback)()) {
    DeviceChoice d = choose_device(choice, capture, capture ? "--rx" : "--tx");
    if (d.outcome == DeviceChoice::Outcome::refused) {
        error = d.error;
        return nullptr;
    }
    std::string why = d.error;
    if (d.outcome == DeviceChoice::Outcome::chosen) {
        auto device = std::make_unique<Device>(d.name);
        if (device->probe(why)) return device;
    }
    std::fprintf(stderr, "mthell: cannot open %s: %s; %s\n",
                 label(d.name.empty() ? choice : d.name, capture).c_str(), why.c_str(), instead);
    return fallback();
}

} // namespace

std::unique_ptr<CaptureSource> open_device_capture(const std::string &choice, std::string &error) {
    return open_device<SdlCapture, CaptureSource>(choice, true, error, "the card captures silence",
                                                  silent_capture);
}

// Nothing reaches a transmitter from a dropped output: push-to-talk is never keyed.
std::unique_ptr<PlaybackSink> open_device_playback(const std::string &choice, std::string &error) {
    return open_device<SdlPlayback, PlaybackSink>(choice, false, error,
                                                  "the card's output is dropped", dropped_playback);
}

int list_audio_devices(std::FILE *out) {
    std::string error;
    if (!audio_started(error)) {
        std::fprintf(stderr, "mthell: no host audio: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(out, "audio driver: %s\n", SDL_GetCurrentAudioDriver());
    for (int capture = 1; capture >= 0; --capture) {
        std::fprintf(out, "%s devices (--%s device:N or device:NAME):\n", kind(capture),
                     capture ? "rx" : "tx");
        char *default_name = nullptr;
        SDL_AudioSpec spec{};
        if (SDL_GetDefaultAudioInfo(&default_name, &spec, capture) == 0 && default_name)
            std::fprintf(out, "  default: %s\n", default_name);
        SDL_free(default_name);
        std::vector<std::string> names = device_names(capture);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (SDL_GetAudioDeviceSpec(int(i), capture, &spec) == 0 && spec.freq > 0)
                std::fprintf(out, "  %zu: %s  (%d Hz)\n", i + 1, names[i].c_str(), spec.freq);
            else
                std::fprintf(out, "  %zu: %s\n", i + 1, names[i].c_str());
        }
        if (names.empty()) std::fprintf(out, "  (none)\n");
    }
    return 0;
}

} // namespace host
