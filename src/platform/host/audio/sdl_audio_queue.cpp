/*
 * Carries audio between the card and a host device whose clocks differ, converting the rate and
 * trimming the drift by holding the queue's depth steady. DriftControl turns measured depth into a
 * step near 1, DriftStage resamples by that step, and RateConverter does the fixed ratio. Capture
 * does this work in pull(), so its push() only stores samples; playback does it in push(), so its
 * pull() only copies. Both give silence until enough is queued, and fill again after running dry.
 * start() sets the card's rate, which both need before they convert anything.
 */
#include "platform/host/audio/sdl_audio_queue.h"

#include <algorithm>
#include <cmath>
#include <soxr.h>

#include "platform/host/audio/samples.h"
#include "platform/machine/machine.h"

namespace host {

namespace {

// The loop: natural frequency 0.05 rad/s, damping 0.7; the depth is averaged over 1 s.
constexpr double proportional_per_s = 0.07;
// Both gains follow from the loop above: 2 * 0.7 * 0.05 = 0.07, and 0.05 squared = 0.0025.
constexpr double integral_per_s2 = 0.0025;
constexpr double mean_time_constant_s = 1.0;
constexpr double learn_time_s = 2.0;
constexpr double drift_limit = drift_limit_ppm * 1e-6;

// Host samples waiting for a capture pull: more than this means the card is not keeping up.
constexpr double capture_backlog_s = 1.0;
// Capture ready beyond the target by more than this is dropped: the source runs ahead.
constexpr double capture_overrun_s = 1.0;
// Playback beyond this is dropped: the device is not taking it.
constexpr double playback_capacity_s = 4.0;

} // namespace

void DriftControl::reset() {
    learned_s_ = 0;
    sum_s_ = 0;
    integral_ = 0;
    step_ = 1;
}

// A proportional-integral controller. A queue deeper than the setpoint gives a step above 1, which
// makes fewer output samples from the same input and so shrinks it. A mean 10 ms too deep asks for
// 0.07 * 0.01 = 0.0007, or 700 ppm, before the integral and the limit.
double DriftControl::update(double depth_s, double dt_s) {
    if (learned_s_ < learn_time_s) {
        // The depth the loop holds is the mean over the first seconds: a single reading
        // can be off by a burst or a converter chunk.
        sum_s_ += depth_s * dt_s;
        learned_s_ += dt_s;
        mean_s_ = setpoint_s_ = sum_s_ / learned_s_;
        return step_;
    }
    mean_s_ += (1 - std::exp(-dt_s / mean_time_constant_s)) * (depth_s - mean_s_);
    double error = mean_s_ - setpoint_s_;
    // Bounded so that the integral term alone can just reach the drift limit; a long disturbance
    // would otherwise wind it up and take as long to unwind.
    integral_ = std::clamp(integral_ + error * dt_s, -drift_limit / integral_per_s2,
                           drift_limit / integral_per_s2);
    double delta = proportional_per_s * error + integral_per_s2 * integral_;
    step_ = 1 + std::clamp(delta, -drift_limit, drift_limit);
    return step_;
}

void DriftStage::reset() {
    history_[0] = history_[1] = history_[2] = 0;
    position_ = 0;
}

// Cubic interpolation through four neighbouring samples, giving the value between x0 and x1. The
// last three samples carry over in history_, so blocks join without a seam. At step 1 from
// position 0, four samples in give four out, two samples late.
void DriftStage::process(const float *in, std::size_t n, double step, std::vector<float> &out) {
    out.clear();
    std::vector<float> buf(history_, history_ + 3);
    buf.insert(buf.end(), in, in + n);
    double p = position_;
    for (;;) {
        auto i = std::size_t(p);
        if (i + 3 >= buf.size()) break;
        float xm1 = buf[i], x0 = buf[i + 1], x1 = buf[i + 2], x2 = buf[i + 3];
        auto t = float(p - double(i));
        float c1 = 0.5f * (x1 - xm1);
        float c2 = xm1 - 2.5f * x0 + 2 * x1 - 0.5f * x2;
        float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
        out.push_back(((c3 * t + c2) * t + c1) * t + x0);
        p += step;
    }
    // Three samples must remain for the next block, so whatever p has run beyond them stays in
    // position_: four samples in with p ending at 4.001 give base 4 and position 0.001.
    std::size_t base = std::min(std::size_t(p), buf.size() - 3);
    for (int k = 0; k < 3; ++k) history_[k] = buf[base + k];
    position_ = p - double(base);
}

RateConverter::~RateConverter() {
    if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
}

// Unchanged rates only clear the converter's state, which spares building it anew. After a failure
// soxr_ is null, and the other methods then give no output and no delay.
bool RateConverter::configure(double in_rate, double out_rate) {
    if (soxr_ && in_rate == in_rate_ && out_rate == out_rate_) {
        soxr_clear(static_cast<soxr_t>(soxr_));
        return true;
    }
    if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
    soxr_ = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    quality.passband_end = passband_end; // flat to the top of the card's band
    // Small transform sizes: output comes in chunks of tens of milliseconds, not hundreds.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 6;
    runtime.log2_large_dft_size = 8;
    soxr_error_t error = nullptr;
    soxr_t s = soxr_create(in_rate, out_rate, 1, &error, &io, &quality, &runtime);
    if (error || !s) return false;
    soxr_ = s;
    in_rate_ = in_rate;
    out_rate_ = out_rate;
    return true;
}

void RateConverter::flush(std::vector<float> &out) {
    out.clear();
    if (!soxr_) return;
    for (;;) {
        std::size_t old = out.size(), made = 0;
        out.resize(old + 1024);
        // A null input tells libsoxr that the input has ended, so it gives up what its filters
        // hold, here in pieces of up to 1024 until none is left.
        soxr_process(static_cast<soxr_t>(soxr_), nullptr, 0, nullptr, out.data() + old, 1024, &made);
        out.resize(old + made);
        if (made == 0) break;
    }
    // An ended converter takes new input only after it is cleared.
    soxr_clear(static_cast<soxr_t>(soxr_));
}

double RateConverter::held_s() const {
    // soxr_delay counts in output samples, hence the output rate.
    return soxr_ ? soxr_delay(static_cast<soxr_t>(soxr_)) / out_rate_ : 0;
}

void RateConverter::process(const float *in, std::size_t n, std::vector<float> &out) {
    out.clear();
    if (!soxr_ || n == 0) return;
    std::size_t done_in = 0;
    while (done_in < n) {
        // The expected output and some slack: 480 samples from 48000 to 5000 Hz give 50 + 64 =
        // 114. If that is too little, the loop goes round again.
        std::size_t room = std::size_t(double(n - done_in) * out_rate_ / in_rate_) + 64;
        std::size_t old = out.size();
        out.resize(old + room);
        std::size_t used = 0, made = 0;
        soxr_process(static_cast<soxr_t>(soxr_), in + done_in, n - done_in, &used, out.data() + old,
                     room, &made);
        out.resize(old + made);
        done_in += used;
        // No progress on either side would otherwise loop for ever.
        if (used == 0 && made == 0) break;
    }
}

// ---- capture

double card_burst_s() {
    machine::Machine *m = machine::built_machine();
    // A virtual clock adds no burst to the capture target.
    if (!m || m->clock.is_virtual()) return 0;
    return double(m->clock.burst()) / machine::ns_per_second;
}

// The target is the depth to fill before giving out samples. Callbacks of 2048 frames at 48000 Hz
// last 42.7 ms, so two make 85.3 ms before the other terms. callback_s_ must stay declared ahead
// of target_s_, which is computed from it.
CaptureQueue::CaptureQueue(int host_rate_hz, int callback_frames, double burst_s)
    : host_rate_(host_rate_hz), callback_s_(double(callback_frames) / host_rate_hz),
      target_s_(2 * callback_s_ + queue_margin_s + converter_chunk_s + burst_s) {}

void CaptureQueue::start(int card_rate_hz) {
    {
        std::lock_guard lock(mutex_);
        incoming_.clear();
    }
    card_rate_ = card_rate_hz;
    converter_.configure(host_rate_, card_rate_hz);
    drift_.reset();
    buffer_.clear();
    head_ = 0;
    filling_ = true;
    control_.reset();
}

// Called from the device's audio thread, so it does no conversion. When the backlog passes its
// limit, 48000 samples at 48000 Hz, the oldest go and the newest stay.
void CaptureQueue::push(const float *samples, std::size_t n) {
    std::lock_guard lock(mutex_);
    incoming_.insert(incoming_.end(), samples, samples + n);
    auto limit = std::size_t(capture_backlog_s * host_rate_);
    if (incoming_.size() > limit) {
        incoming_.erase(incoming_.begin(), incoming_.end() - long(limit));
        ++overruns_;
    }
}

double CaptureQueue::depth_s() const {
    return card_rate_ ? double(buffer_.size() - head_) / card_rate_ : 0;
}

double CaptureQueue::total_depth_s() const { return depth_s() + converter_.held_s(); }

void CaptureQueue::pull(std::int16_t *out, std::size_t n) {
    in_.clear();
    {
        std::lock_guard lock(mutex_);
        // Swapping keeps the lock short, and hands the emptied buffer back to push() for reuse.
        in_.swap(incoming_);
    }
    if (!in_.empty() && card_rate_) {
        drift_.process(in_.data(), in_.size(), control_.step(), drifted_);
        converter_.process(drifted_.data(), drifted_.size(), converted_);
        buffer_.insert(buffer_.end(), converted_.begin(), converted_.end());
        if (depth_s() > target_s_ + capture_overrun_s) {
            // Skips the oldest samples to leave just the target depth. The control starts over, as
            // the jump would look like drift to it.
            head_ = buffer_.size() - std::size_t(target_s_ * card_rate_);
            ++overruns_;
            control_.reset();
        }
    }
    std::size_t have = buffer_.size() - head_;
    if (filling_) {
        // The target may be shorter than one pull; starting with less than n would run dry at
        // once.
        if (depth_s() < target_s_ || have < n) {
            std::fill(out, out + n, 0);
            return;
        }
        filling_ = false;
        control_.reset();
    }
    // Measured before this pull takes its samples, and with what the converter holds, so that its
    // output in chunks does not pass for a change of depth.
    if (card_rate_) control_.update(total_depth_s(), double(n) / card_rate_);
    std::size_t give = std::min(have, n);
    for (std::size_t i = 0; i < give; ++i) out[i] = float_to_sample(buffer_[head_ + i]);
    std::fill(out + give, out + n, 0);
    head_ += give;
    if (give < n) {
        ++underruns_;
        filling_ = true; // fill again before giving out more: one gap, not many
    }
    // Used samples are erased only now and then, since each erase moves all that remain.
    if (head_ > 4096) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + long(head_));
        head_ = 0;
    }
}

// ---- playback

PlaybackQueue::PlaybackQueue(int host_rate_hz, int callback_frames)
    : host_rate_(host_rate_hz), callback_s_(double(callback_frames) / host_rate_hz) {}

void PlaybackQueue::start(int card_rate_hz) {
    std::lock_guard lock(mutex_);
    // A restart at the same rate with samples still queued keeps them and the control's state, so
    // the new audio follows on without a new fill.
    if (card_rate_hz != card_rate_ || ring_.size() == head_) {
        if (card_rate_hz != card_rate_) {
            ring_.clear();
            head_ = 0;
        }
        card_rate_ = card_rate_hz;
        converter_.configure(card_rate_hz, host_rate_);
        drift_.reset();
        control_.reset();
        waiting_ = true;
        last_push_s_ = -1;
    }
    running_ = true;
}

void PlaybackQueue::stop() {
    std::lock_guard lock(mutex_);
    // The converter's tail, then whatever is queued plays out now.
    converter_.flush(converted_);
    drift_.process(converted_.data(), converted_.size(), control_.step(), drifted_);
    ring_.insert(ring_.end(), drifted_.begin(), drifted_.end());
    drift_.reset();
    // From here an empty queue is the end of the audio, not an underrun.
    running_ = false;
    // Audio too short to have reached the starting depth must still play.
    waiting_ = false;
}

void PlaybackQueue::push(const std::int16_t *samples, std::size_t n) {
    if (!card_rate_ || n == 0) return;
    in_.resize(n);
    for (std::size_t i = 0; i < n; ++i) in_[i] = sample_to_float(samples[i]);
    double push_s = double(n) / card_rate_;
    std::lock_guard lock(mutex_);
    double before_s = double(ring_.size() - head_) / host_rate_ + converter_.held_s();
    if (!waiting_) {
        // Depth is taken just before each block arrives, at the low point of its sawtooth.
        if (last_push_s_ < 0) control_.reset();
        // The time since the last reading is the length of the block before this one; the first
        // reading after a fill has none and takes its own.
        control_.update(before_s, last_push_s_ < 0 ? push_s : last_push_s_);
        last_push_s_ = push_s;
    }
    converter_.process(in_.data(), n, converted_);
    // Drift is trimmed after the conversion here and before it in capture, so both work at the
    // host's rate.
    drift_.process(converted_.data(), converted_.size(), control_.step(), drifted_);
    largest_push_s_ = std::max(largest_push_s_, push_s);
    if (head_ > 0 && head_ == ring_.size()) {
        ring_.clear();
        head_ = 0;
    }
    auto capacity = std::size_t(playback_capacity_s * host_rate_);
    // At 48000 Hz the queue holds 192000 samples. What does not fit is dropped from the new block,
    // leaving the queued audio whole.
    std::size_t room = capacity > ring_.size() - head_ ? capacity - (ring_.size() - head_) : 0;
    ring_.insert(ring_.end(), drifted_.begin(), drifted_.begin() + long(std::min(room, drifted_.size())));
    double after_s = double(ring_.size() - head_) / host_rate_;
    // The depth must last through the longest block seen, since the device goes on pulling until
    // the next one arrives.
    if (waiting_ && after_s >= largest_push_s_ + 2 * callback_s_ + queue_margin_s + converter_chunk_s)
        waiting_ = false;
}

void PlaybackQueue::pull(float *out, std::size_t n) {
    std::lock_guard lock(mutex_);
    std::size_t have = ring_.size() - head_;
    if (waiting_) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    std::size_t give = std::min(have, n);
    std::copy(ring_.begin() + long(head_), ring_.begin() + long(head_ + give), out);
    std::fill(out + give, out + n, 0.0f);
    head_ += give;
    if (give < n && running_) {
        ++underruns_;
        waiting_ = true;
        // Makes the first push after the refill reset the control and learn a new setpoint.
        last_push_s_ = -1;
    }
    if (head_ > std::size_t(host_rate_)) {
        ring_.erase(ring_.begin(), ring_.begin() + long(head_));
        head_ = 0;
    }
}

bool PlaybackQueue::drained() const {
    std::lock_guard lock(mutex_);
    // The converter needs no check, as stop() has flushed it into the ring.
    return !running_ && ring_.size() == head_;
}

double PlaybackQueue::depth_s() const {
    std::lock_guard lock(mutex_);
    return double(ring_.size() - head_) / host_rate_;
}

double PlaybackQueue::step() const {
    std::lock_guard lock(mutex_);
    return control_.step();
}

std::uint64_t PlaybackQueue::underruns() const {
    std::lock_guard lock(mutex_);
    return underruns_;
}

} // namespace host
