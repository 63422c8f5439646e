/*
 * Plays the recorded transmission in a loop with its level, slow drift and noise applied, and
 * offers it as a capture source. The constructor fixes gain and noise from the recording's peak.
 * make then resamples from the recording's rate to the card's, carrying position, sample count and
 * generator state from call to call, so the sizes of the reads do not change the signal.
 */
#include "platform/host/audio/demo_signal.h"

#include <algorithm>
#include <cmath>

#include "platform/host/outputs/events.h"
#include "platform/host/base/trace.h"

namespace host {

namespace {

constexpr double full_scale = 32767;
constexpr double pi = 3.14159265358979323846;
// The loudest moment of the text is a column with all seven tones in phase.
constexpr int tones_at_peak = 7;
// The middle of the MT-Hell band, where the drift is drift_hz.
constexpr double band_middle_hz = 950;
constexpr std::uint64_t noise_seed = 0x4D5448454C4C; // "MTHELL"
constexpr double virtual_length_seconds = 600;

double db(double decibels) { return std::pow(10.0, decibels / 20); }

} // namespace

DemoSignal::DemoSignal(DemoRecording recording)
    : source_rate_hz_(recording.rate_hz), random_(noise_seed) {
    std::size_t length = std::max(recording.samples.size(),
                                  std::size_t(loop_seconds * source_rate_hz_));
    loop_.assign(length, 0.0f);
    int peak = 0;
    for (std::size_t i = 0; i < recording.samples.size(); ++i) {
        loop_[i] = recording.samples[i];
        peak = std::max(peak, std::abs(int(recording.samples[i])));
    }
    if (peak == 0) peak = 1;
    // At -12 dB the peak becomes about 8231, whatever the recording's own level. A seventh of
    // that, about 1176, is one tone, and 20 dB below its power gives a noise sigma of about 83.
    gain_ = db(level_dbfs) * full_scale / peak;
    tone_amplitude_ = gain_ * peak / tones_at_peak;
    // A tone of amplitude A has the power A^2/2; the noise's power over the whole band is
    // its variance.
    noise_sigma_ = tone_amplitude_ / std::sqrt(2 * std::pow(10.0, tone_snr_db / 10));
}

void DemoSignal::set_rate(int rate_hz) {
    if (rate_hz <= 0 || rate_hz == rate_hz_) return;
    // The count is rescaled so that the time it stands for stays put and the drift does not jump:
    // 5000 samples at 5000 Hz become 8000 at 8000 Hz, one second either way.
    made_ = std::uint64_t(double(made_) * rate_hz / rate_hz_);
    rate_hz_ = rate_hz;
}

// Gaussian noise of unit variance (Box-Muller over a xorshift generator), the same every run.
double DemoSignal::noise() {
    if (has_spare_) {
        has_spare_ = false;
        return spare_noise_;
    }
    auto uniform = [this] {
        random_ ^= random_ >> 12;
        random_ ^= random_ << 25;
        random_ ^= random_ >> 27;
        // The top 53 bits plus one are never 0, so the logarithm below stays finite.
        return (double((random_ * 0x2545F4914F6CDD1DULL) >> 11) + 1) / 9007199254740993.0;
    };
    double r = std::sqrt(-2 * std::log(uniform())), a = 2 * pi * uniform();
    // Each pair of uniform numbers yields two Gaussian values; the sine one is kept for the next
    // call.
    spare_noise_ = r * std::sin(a);
    has_spare_ = true;
    return r * std::cos(a);
}

void DemoSignal::make(std::int16_t *out, std::size_t n) {
    const long size = long(loop_.size());
    const double step = double(source_rate_hz_) / rate_hz_;
    const double depth = drift_hz / band_middle_hz;
    // The double remainder wraps negative indexes too: at position 0 the neighbour -1 is the
    // loop's last sample, so the seam is interpolated like any other place.
    auto at = [this, size](long i) { return loop_[std::size_t(((i % size) + size) % size)]; };
    for (std::size_t k = 0; k < n; ++k, ++made_) {
        // Reading the loop a little faster or slower raises or lowers every tone in it.
        double t = double(made_) / rate_hz_;
        double speed = 1 + depth * std::sin(2 * pi * t / drift_period_seconds);
        long i = long(position_);
        double x = position_ - double(i);
        double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        // A cubic through four neighbours: x = 0 gives exactly p1 and x near 1 approaches p2, so
        // successive pieces join without a step.
        double v = p1 + 0.5 * x *
                            (p2 - p0 +
                             x * (2 * p0 - 5 * p1 + 4 * p2 - p3 + x * (3 * (p1 - p2) + p3 - p0)));
        double sample = v * gain_ + noise_sigma_ * noise();
        out[k] = std::int16_t(std::clamp(std::lround(sample), -32768L, 32767L));
        position_ += step * speed;
        // One subtraction is enough, as a step is far shorter than the loop of at least thirty
        // seconds.
        if (position_ >= double(size)) position_ -= double(size);
    }
}

namespace {

class DemoCapture : public CaptureSource {
  public:
    DemoCapture(DemoRecording recording, bool virtual_clock)
        : signal_(std::move(recording)), virtual_clock_(virtual_clock) {}

    void start(int rate_hz) override { signal_.set_rate(rate_hz); }
    void stop() override {}

    void read(std::int16_t *out, std::size_t n) override {
        if (ended_) {
            std::fill(out, out + n, 0);
            return;
        }
        signal_.make(out, n);
        // Tested after the block is made, so the block that reaches ten minutes is delivered whole
        // and silence starts with the next read. ended_ keeps the event from being reported twice.
        if (virtual_clock_ && signal_.seconds_made() >= virtual_length_seconds) {
            ended_ = true;
            trace("rx-end");
            outputs::happened("rx-end");
        }
    }

    bool ended() const override { return ended_; }

  private:
    DemoSignal signal_;
    bool virtual_clock_;
    bool ended_ = false;
};

} // namespace

std::unique_ptr<CaptureSource> open_demo_capture(bool virtual_clock, std::string &error) {
    DemoRecording recording;
    if (!record_demo_transmission(recording, error)) {
        error = "cannot make the demo signal: " + error;
        return nullptr;
    }
    return std::make_unique<DemoCapture>(std::move(recording), virtual_clock);
}

} // namespace host
