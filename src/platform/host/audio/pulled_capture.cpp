#include <algorithm>
#include <cstdio>
#include <soxr.h>
#include <vector>

#include "platform/host/audio/samples.h"
#include "platform/host/audio/stream_capture.h"
#include "platform/host/base/stop_wake.h"
#include "platform/host/outputs/events.h"
#include "platform/host/base/trace.h"

namespace host {

namespace {

constexpr std::size_t chunk_samples = 16384;
class PulledCapture : public CaptureSource {
  public:
    // Its reads run on the system's thread: a stop signal must not wait for the input.
    explicit PulledCapture(std::unique_ptr<SampleStream> stream) : stream_(std::move(stream)) {
        stream_->wake_on_stop();
    }
    ~PulledCapture() override {
        if (resampler_) soxr_delete(resampler_);
    }

    void start(int rate_hz) override {
        if (rate_hz == card_rate_) return;
        card_rate_ = rate_hz;
        // Converted at the old rate and not yet taken: gone, as what the old converter
        // still held is.
        ahead_.clear();
        ahead_at_ = 0;
        configure();
    }
    void stop() override {}

    void read(std::int16_t *out, std::size_t n) override {
        // Converted samples come from a block made ahead: the converter is asked for
        // thousands at a time, not for the card's few. The input is pulled, so reading it
        // sooner changes nothing the card sees: the same samples, and the capture ends
        // with the read that wants more than the last block held, as it would without it.
        std::size_t have = give_ahead(out, n);
        if (have < n && ahead_ended_) finish();
        while (have < n && !ended_) {
            // A live input with nothing now: silence for the rest of this read.
            if (at_ == in_.size() && !input_done_ && !fetch() && !input_done_) break;
            if (resampler_) {
                make_ahead();
                have += give_ahead(out + have, n - have);
                if (have < n && ahead_ended_) finish();
                continue;
            }
            have += take(out + have, n - have);
            if (input_done_ && at_ == in_.size()) finish();
        }
        std::fill(out + have, out + n, 0);
    }

    bool ended() const override { return ended_; }

  private:
    // The next samples of the stream into in_; false when none came (the stream's end, a
    // live stream that has paused too long, or a stop asked from outside).
    //
    // A live input here is read on the virtual clock, where time stands still while the
    // system waits: until its first samples come the read waits for them, however long
    // that is (silence made meanwhile would be the wall clock's, not the input's, and
    // would run at the host's speed), saying so once after a while.
    bool fetch() {
        at_ = 0;
        SampleStream::Chunk c;
        for (int timeout = !stream_->live() || waiting_ ? -1 : stream_quiet_ms;;) {
            in_.resize(chunk_samples);
            c = stream_->read(in_.data(), in_.size(), timeout);
            if (c.status != SampleStream::Status::idle || flowed_ || waiting_ || stop_asked())
                break;
            std::fprintf(stderr,
                         "mthell: nothing has come on %s for %d s: the run waits for it "
                         "(the virtual clock stands still meanwhile)\n",
                         stream_->name().c_str(), stream_quiet_ms / 1000);
            waiting_ = true;
            timeout = -1;
        }
        in_.resize(c.samples);
        switch (c.status) {
        case SampleStream::Status::data:
            if (c.rate != stream_rate_) {
                stream_rate_ = c.rate;
                configure();
            } else {
                convert_input();
            }
            flowed_ = true;
            return true;
        case SampleStream::Status::idle:
            // During a stop the screen closes on silence; the input has not ended.
            if (flowed_ && !stop_asked()) {
                std::fprintf(stderr,
                             "mthell: nothing came on %s for %d s: the rx input has ended\n",
                             stream_->name().c_str(), stream_quiet_ms / 1000);
                input_done_ = true;
            }
            return false;
        case SampleStream::Status::ended:
            input_done_ = true;
            return false;
        }
        return false;
    }

    void finish() {
        if (ended_) return;
        ended_ = true;
        trace("rx-end");
        outputs::happened("rx-end");
    }

    // Converted samples from the block made ahead, up to n; how many.
    std::size_t give_ahead(std::int16_t *out, std::size_t n) {
        std::size_t k = std::min(n, ahead_.size() - ahead_at_);
        std::copy_n(ahead_.begin() + long(ahead_at_), k, out);
        ahead_at_ += k;
        return k;
    }

    // The next block of converted samples, fetching the input's chunks as the converter
    // takes them; short only at the input's end (then ahead_ended_ is set once the
    // converter is drained) or where a live input has nothing now.
    void make_ahead() {
        ahead_.resize(chunk_samples);
        ahead_at_ = 0;
        std::size_t have = 0;
        while (have < ahead_.size()) {
            if (at_ == in_.size() && !input_done_ && !fetch() && !input_done_) break;
            std::size_t made = convert(ahead_.data() + have, ahead_.size() - have);
            have += made;
            if (input_done_ && at_ == in_.size() && made == 0) {
                ahead_ended_ = true;
                break;
            }
        }
        ahead_.resize(have);
    }

    // The stream at the card's rate: its samples as they are.
    std::size_t take(std::int16_t *out, std::size_t n) {
        std::size_t k = std::min(n, in_.size() - at_);
        std::copy_n(in_.begin() + long(at_), k, out);
        at_ += k;
        return k;
    }

    std::size_t convert(std::int16_t *out, std::size_t n) {
        std::size_t left = in_.size() - at_;
        floats_out_.resize(n);
        std::size_t used = 0, made = 0;
        // After the input's end a null input drains what the converter still holds.
        soxr_process(resampler_, left || !input_done_ ? floats_in_.data() + at_ : nullptr, left,
                     &used, floats_out_.data(), n, &made);
        at_ += used;
        for (std::size_t i = 0; i < made; ++i)
            out[i] = float_to_sample(floats_out_[i]);
        return made;
    }

    void configure() {
        if (resampler_) soxr_delete(resampler_);
        resampler_ = nullptr;
        if (!card_rate_ || !stream_rate_ || stream_rate_ == card_rate_) return;
        soxr_error_t error = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        quality.passband_end = passband_end; // flat to the top of the card's band
        resampler_ = soxr_create(stream_rate_, card_rate_, 1, &error, &io, &quality, nullptr);
        if (error) resampler_ = nullptr; // then the input is handed through unconverted
        convert_input();
    }

    // The converter takes the input as floats, made once for each chunk.
    void convert_input() {
        if (!resampler_) return;
        floats_in_.resize(in_.size());
        for (std::size_t i = 0; i < in_.size(); ++i)
            floats_in_[i] = sample_to_float(in_[i]);
    }

    std::unique_ptr<SampleStream> stream_;
    int card_rate_ = 0, stream_rate_ = 0;
    soxr_t resampler_ = nullptr;
    std::vector<std::int16_t> in_; // stream samples, used up to at_
    std::size_t at_ = 0;
    std::vector<float> floats_in_, floats_out_; // in_ as the converter takes it; its output
    std::vector<std::int16_t> ahead_;           // converted samples, used up to
    std::size_t ahead_at_ = 0;                  // ahead_at_
    bool ahead_ended_ = false;                  // ahead_ holds the last of them
    bool flowed_ = false;                       // samples have come
    bool waiting_ = false;    // a live stream that has not begun: said, and waited for
    bool input_done_ = false; // nothing more will come
    bool ended_ = false;      // and all of it has been given out
};

} // namespace

std::unique_ptr<CaptureSource> pulled_capture(std::unique_ptr<SampleStream> stream) {
    return std::make_unique<PulledCapture>(std::move(stream));
}

} // namespace host
