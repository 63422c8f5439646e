// The demo's signal as a receiver hands it over: the recorded transmission in an endless
// loop, brought to a receiver's level, under band noise, with a slow drift of its
// frequency. The same signal, sample for sample, every run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/audio/audio.h"
#include "platform/host/audio/demo_recording.h"

namespace host {

class DemoSignal {
  public:
    static constexpr double level_dbfs = -12;   // the loudest moment of the loop
    static constexpr double tone_snr_db = 20;   // each tone over the noise in 0..rate/2
    static constexpr double drift_hz = 2.5;     // at the middle of the MT-Hell band
    static constexpr double drift_period_seconds = 120;
    static constexpr double loop_seconds = 30;  // the recording, padded with silence

    explicit DemoSignal(DemoRecording recording);

    void set_rate(int rate_hz); // the rate samples are made at; the signal goes on smoothly
    void make(std::int16_t *out, std::size_t n);
    double seconds_made() const { return double(made_) / rate_hz_; }

    // Each tone's amplitude as the card takes it in.
    double tone_amplitude() const { return tone_amplitude_; }

  private:
    double noise();

    std::vector<float> loop_; // the recording at its own rate, padded to loop_seconds
    int source_rate_hz_;
    int rate_hz_ = 5000;
    double gain_ = 1, tone_amplitude_ = 0, noise_sigma_ = 0;
    double position_ = 0;     // in source samples
    std::uint64_t made_ = 0;  // samples made so far
    std::uint64_t random_;
    double spare_noise_ = 0;
    bool has_spare_ = false;
};

// The demo as the card's capture input: endless on the real clock; ten minutes long on the
// virtual clock, then silence and rx-end, so a script can wait for its end. Makes the
// recording first (see demo_recording.h); nullptr with the reason in error.
std::unique_ptr<CaptureSource> open_demo_capture(bool virtual_clock, std::string &error);

} // namespace host
