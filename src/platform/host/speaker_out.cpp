// The PC speaker on a host output device of its own, never mixed into the card's output
// (which may feed a transmitter). The speaker is a square wave switched on and off; its
// edges are softened over a few samples so the host's output does not click.
#include "platform/host/speaker_out.h"

#include <SDL2/SDL.h>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "platform/host/sdl_audio.h"
#include "platform/host/sdl_common.h"

namespace host {

namespace {

constexpr int speaker_rate_hz = 48000;
constexpr Uint16 speaker_frames = 512;
constexpr float speaker_level = 0.2f;   // of full scale: a beep, not a blast
constexpr float edge_samples = 48;      // 1 ms to switch on or off

SDL_AudioDeviceID device = 0;
std::atomic<unsigned> frequency{0};     // 0: silent
bool running = false;

// Callback state (SDL's audio thread only).
double phase = 0; // 0..1 through one period
float gain = 0;
int rate = speaker_rate_hz;

void fill(void *, Uint8 *stream, int len) {
    auto *out = reinterpret_cast<float *>(stream);
    int n = len / int(sizeof(float));
    unsigned f = frequency.load();
    float target = f ? speaker_level : 0.0f;
    for (int i = 0; i < n; ++i) {
        if (gain < target) gain = std::min(target, gain + speaker_level / edge_samples);
        if (gain > target) gain = std::max(target, gain - speaker_level / edge_samples);
        if (f) phase += double(f) / rate;
        phase -= std::floor(phase);
        out[i] = phase < 0.5 ? gain : -gain;
    }
}

} // namespace

void open_speaker(const std::string &spec) {
    if (spec == "none" || device) return;
    std::string name = spec.size() > 7 ? spec.substr(7) : "", error, exact;
    if (!sdl_start(SDL_INIT_AUDIO, error)) {
        std::fprintf(stderr, "mthell: no host audio for the speaker: %s; beeps are not heard\n",
                     error.c_str());
        return;
    }
    if (!name.empty()) {
        exact = find_device(name, false, error);
        if (exact.empty()) {
            std::fprintf(stderr, "mthell: speaker device '%s': %s; beeps are not heard\n",
                         name.c_str(), error.c_str());
            return;
        }
    }
    SDL_AudioSpec want{}, got{};
    want.freq = speaker_rate_hz;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = speaker_frames;
    want.callback = fill;
    device = SDL_OpenAudioDevice(exact.empty() ? nullptr : exact.c_str(), 0, &want, &got,
                                 SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!device) {
        std::fprintf(stderr, "mthell: cannot open the speaker's output device: %s; beeps are "
                             "not heard\n", SDL_GetError());
        return;
    }
    rate = got.freq;
}

// The stream runs from the first tone on: pausing it between beeps could cut a tone's end.
void speaker_on(unsigned frequency_hz) {
    frequency = frequency_hz;
    if (device && !running) {
        SDL_PauseAudioDevice(device, 0);
        running = true;
    }
}

void speaker_off() { frequency = 0; }

} // namespace host
