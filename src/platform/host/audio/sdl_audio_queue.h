// The queues between the card's converters, which run on the machine's clock at the card's
// rate, and a host audio device, which delivers and takes audio in bursts at its own rate
// on its own clock. Each queue converts the rate with libsoxr, holds a small jitter buffer,
// and absorbs the drift between the two clocks by a slow, click-free adjustment of the
// conversion (at most drift_limit_ppm), steered by the buffer's mean depth.
//
// Capture: the host pushes bursts, the card pulls exactly what each block needs. The buffer
//   holds card-rate samples; it is filled to capture_target_s() before the first sample is
//   given out (silence until then): two device callbacks, 20 ms of scheduling delay and
//   the converter's output chunk (60 ms). Samples are dropped, and overruns() counts it,
//   when more than a second of them waits for the card, or the buffer runs more than a
//   second ahead of its target (a clock far off, or a stream sent faster than real time).
//   The host pushes only while the card captures.
// Playback: the card pushes each block, the host pulls each callback. The device plays
//   silence until the buffer holds the largest block seen, two callbacks, 20 ms and the
//   converter's chunk;
//   after the card stops, what is queued plays out, then drained() turns true.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace host {

constexpr double drift_limit_ppm = 2000;
constexpr double queue_margin_s = 0.020;
// The rate converter gives its output in chunks of up to this much.
constexpr double converter_chunk_s = 0.060;

// Steers a conversion step (1 = nominal) from the buffer depth: a PI loop with a time
// constant of about 20 s, so a host clock off by a few hundred ppm is followed without
// audible or visible frequency change.
class DriftControl {
  public:
    void reset(); // the depth to hold is learnt again
    // depth_s measured now, dt_s since the last update; returns the new step.
    double update(double depth_s, double dt_s);
    double step() const { return step_; }

  private:
    double setpoint_s_ = 0, mean_s_ = 0, integral_ = 0, step_ = 1;
    double learned_s_ = 0, sum_s_ = 0;
};

// A fractional resampler for the small drift correction: step input samples per output
// sample, cubic (Hermite) interpolation, continuous across calls.
class DriftStage {
  public:
    void reset();
    void process(const float *in, std::size_t n, double step, std::vector<float> &out);

  private:
    float history_[3] = {0, 0, 0}; // the three samples before the next input
    double position_ = 0;          // of the next output, from history_[1]
};

class RateConverter {
  public:
    RateConverter() = default;
    ~RateConverter();
    RateConverter(const RateConverter &) = delete;
    RateConverter &operator=(const RateConverter &) = delete;
    bool configure(double in_rate, double out_rate); // clears any history
    void process(const float *in, std::size_t n, std::vector<float> &out);
    double held_s() const; // input taken but not yet given out, in output seconds
    void flush(std::vector<float> &out); // the rest of the signal; ready for a fresh one

  private:
    void *soxr_ = nullptr;
    double in_rate_ = 0, out_rate_ = 0;
};

// How late the machine's bursts may take a capture half, in seconds (0 before a machine is
// built, and on the virtual clock).
double card_burst_s();

class CaptureQueue {
  public:
    // burst_s: how late the card may take its samples (the real clock's bursts), which the
    // buffer must hold besides, or a burst would find it short after each refill.
    CaptureQueue(int host_rate_hz, int callback_frames, double burst_s = 0);
    void start(int card_rate_hz);
    void push(const float *samples, std::size_t n); // host's thread
    void pull(std::int16_t *out, std::size_t n);    // card's thread: exactly n
    double capture_target_s() const { return target_s_; }
    double depth_s() const;       // ready to give out
    double total_depth_s() const; // and what the converter holds
    double step() const { return control_.step(); }
    std::uint64_t underruns() const { return underruns_; }
    // Times samples were dropped because they came faster than the drift control follows.
    std::uint64_t overruns() const { return overruns_.load(); }
    bool filling() const { return filling_; } // silence until the buffer is full enough

  private:
    const int host_rate_;
    const double callback_s_;
    const double target_s_;
    int card_rate_ = 0;
    mutable std::mutex mutex_;
    std::vector<float> incoming_; // host samples not yet converted
    std::vector<float> in_, drifted_, converted_;
    std::vector<float> buffer_; // card-rate samples ready
    std::size_t head_ = 0;
    bool filling_ = true;
    std::uint64_t underruns_ = 0;
    std::atomic<std::uint64_t> overruns_{0}; // counted on both threads
    DriftControl control_;
    DriftStage drift_;
    RateConverter converter_;
};

class PlaybackQueue {
  public:
    PlaybackQueue(int host_rate_hz, int callback_frames);
    void start(int card_rate_hz);
    void stop();                                          // the card stopped: play out
    void push(const std::int16_t *samples, std::size_t n); // card's thread
    void pull(float *out, std::size_t n);                  // host's thread: exactly n
    bool drained() const; // stopped, and every sample has been handed to the device
    double depth_s() const;
    double step() const;
    std::uint64_t underruns() const;

  private:
    const int host_rate_;
    const double callback_s_;
    int card_rate_ = 0;
    mutable std::mutex mutex_;
    std::vector<float> ring_; // host-rate samples to play
    std::size_t head_ = 0;
    double largest_push_s_ = 0;
    bool waiting_ = true; // silence until the buffer holds enough
    bool running_ = false;
    std::uint64_t underruns_ = 0;
    std::vector<float> in_, converted_, drifted_;
    DriftControl control_;
    DriftStage drift_;
    RateConverter converter_;
    double last_push_s_ = 0;
};

} // namespace host
