// The PC speaker on a host output device of its own, never mixed into the card's output
// (which may feed a transmitter). The speaker is a square wave switched on and off; its
// edges are softened over a millisecond so the host's output does not click.
//
// An open SDL device keeps its thread and the sound server busy even when paused, so the
// device is open only around a tone. A stream takes a moment to start, so a tone is not
// cut by the clock: it sounds for as many samples as it was on, from the moment the
// device takes the first of them.
#include "platform/host/audio/speaker_out.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

#include "platform/host/audio/sdl_audio.h"

namespace host {

namespace {

constexpr int speaker_rate_hz = 48000;
constexpr Uint16 speaker_frames = 512;
constexpr float speaker_level = 0.2f; // of full scale: a beep, not a blast
constexpr float edge_samples = 48;    // 1 ms to switch on or off
// After a tone has been played out, the device stays open this long (the sound server
// plays what it holds, and a tone soon after needs no new stream).
constexpr auto close_after = std::chrono::milliseconds(500);
constexpr long long while_on = -1;

using steady = std::chrono::steady_clock;

// Never destroyed: the closing thread waits on them until the process ends.
std::mutex &device_mutex = *new std::mutex;
std::condition_variable &changed = *new std::condition_variable;
SDL_AudioDeviceID device = 0;
std::string device_name; // empty: the default output
bool usable = false;
std::atomic<int> rate{speaker_rate_hz}; // set at open, read by the callback
steady::time_point on_at, played_at;

std::atomic<unsigned> frequency{0};
std::atomic<long long> tone_samples{0}; // how long the tone lasts; while_on: until off
std::atomic<long long> played{0};       // tone samples given to the device

// Callback state (SDL's audio thread only).
double phase = 0; // 0..1 through one period
float gain = 0;

void fill(void *, Uint8 *stream, int len) {
    auto *out = reinterpret_cast<float *>(stream);
    int n = len / int(sizeof(float));
    unsigned f = frequency.load();
    for (int i = 0; i < n; ++i) {
        long long limit = tone_samples.load(), done = played.load();
        bool on = limit == while_on || done < limit;
        if (on) played.store(done + 1);
        float target = on ? speaker_level : 0.0f;
        if (gain < target) gain = std::min(target, gain + speaker_level / edge_samples);
        if (gain > target) gain = std::max(target, gain - speaker_level / edge_samples);
        phase += double(f) / rate;
        phase -= std::floor(phase);
        out[i] = phase < 0.5 ? gain : -gain;
    }
    if (tone_samples.load() != while_on && played.load() >= tone_samples.load()) changed.notify_all();
}

bool open_device() {
    SDL_AudioSpec want{}, got{};
    want.freq = speaker_rate_hz;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = speaker_frames;
    want.callback = fill;
    device = SDL_OpenAudioDevice(device_name.empty() ? nullptr : device_name.c_str(), 0, &want,
                                 &got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device) rate = got.freq;
    return device != 0;
}

void close_device() {
    if (device) SDL_CloseAudioDevice(device);
    device = 0;
}

// Closes the device a while after the last tone has been played out.
void close_when_quiet() {
    std::unique_lock lock(device_mutex);
    for (;;) {
        changed.wait(lock, [] {
            return device && tone_samples != while_on && played >= tone_samples;
        });
        auto quiet_since = steady::now();
        bool again = changed.wait_until(lock, quiet_since + close_after, [] {
            return tone_samples == while_on || played < tone_samples;
        });
        if (!again) close_device();
    }
}

} // namespace

bool open_speaker(const std::string &spec, std::string &error) {
    if (spec == "none" || usable) return true;
    if (spec != "device" && spec.rfind("device:", 0) != 0) {
        error = "--speaker must be device, device:N, device:NAME or none, not '" + spec + "'";
        return false;
    }
    DeviceChoice d = choose_device(spec == "device" ? "" : spec.substr(7), false, "--speaker");
    if (d.outcome == DeviceChoice::Outcome::refused) {
        error = d.error;
        return false;
    }
    if (d.outcome == DeviceChoice::Outcome::no_audio) {
        std::fprintf(stderr, "mthell: no host audio for the speaker: %s; beeps are not heard\n",
                     d.error.c_str());
        return true;
    }
    std::lock_guard lock(device_mutex);
    device_name = d.name;
    if (!open_device()) {
        std::fprintf(stderr, "mthell: cannot open the speaker's output device: %s; beeps are "
                             "not heard\n", SDL_GetError());
        return true;
    }
    close_device();
    usable = true;
    std::thread closer(close_when_quiet);
    pthread_setname_np(closer.native_handle(), "speaker-close");
    closer.detach();
    return true;
}

void speaker_on(unsigned frequency_hz) {
    std::lock_guard lock(device_mutex);
    if (!usable) return;
    frequency = frequency_hz;
    played = 0;
    tone_samples = while_on;
    on_at = steady::now();
    if (!device && open_device()) SDL_PauseAudioDevice(device, 0);
    changed.notify_all();
}

void speaker_off() {
    std::lock_guard lock(device_mutex);
    if (!usable || tone_samples != while_on) return;
    double seconds = std::chrono::duration<double>(steady::now() - on_at).count();
    tone_samples = (long long)(seconds * rate);
    changed.notify_all();
}

} // namespace host
