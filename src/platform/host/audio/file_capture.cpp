/*
 * Feeds the card's capture from a sound file, pulled by read() on demand. start() picks the path:
 * without a converter, direct() takes 16-bit samples straight from the file; with one, convert()
 * pulls float chunks through refill() and resamples them. Both paths advance the same file
 * position, so a later transfer goes on where the last one stopped. A path that returns fewer
 * samples than asked marks the end for good, and read() pads with silence from there.
 */
#include "platform/host/audio/file_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sndfile.h>
#include <soxr.h>
#include <vector>

#include "platform/host/run/trace.h"

namespace host {

namespace {

constexpr int default_playback_rate = 11025; // the file's rate until the card first plays
constexpr std::size_t chunk_frames = 4096;
constexpr float float_full_scale = 32767.0f;

// Clamping matters because resampling can overshoot full scale: 1.2 gives 39320, which is held at
// 32767 instead of wrapping negative.
std::int16_t to_sample(float v) {
    long r = std::lround(double(v) * float_full_scale);
    return std::int16_t(std::clamp(r, -32768L, 32767L));
}

class WavCapture : public CaptureSource {
  public:
    // Takes ownership of the open file; the destructor closes it.
    WavCapture(SNDFILE *file, const SF_INFO &info) : file_(file), info_(info) {}
    ~WavCapture() override {
        if (resampler_) soxr_delete(resampler_);
        sf_close(file_);
    }

    void start(int rate_hz) override {
        // A restart at the same rate keeps the converter and the input it still holds, so no
        // samples are lost between transfers.
        if (rate_hz == rate_) return;
        rate_ = rate_hz;
        if (resampler_) soxr_delete(resampler_);
        resampler_ = nullptr;
        if (info_.samplerate == rate_) return;
        soxr_error_t error = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler_ = soxr_create(info_.samplerate, rate_, 1, &error, &io, &quality, nullptr);
        if (error) resampler_ = nullptr; // then the file is handed through unconverted
    }
    void stop() override {}

    void read(std::int16_t *out, std::size_t n) override {
        std::size_t have = ended_ ? 0 : resampler_ ? convert(out, n) : direct(out, n);
        if (have < n) {
            std::fill(out + have, out + n, 0);
            if (!ended_) {
                ended_ = true;
                trace("rx-end");
            }
        }
    }

    bool ended() const override { return ended_; }

  private:
    // The file at the card's rate: its samples as they are (channels averaged).
    std::size_t direct(std::int16_t *out, std::size_t n) {
        int channels = info_.channels;
        if (channels == 1) return std::size_t(sf_readf_short(file_, out, sf_count_t(n)));
        frames_.resize(n * std::size_t(channels));
        auto got = std::size_t(sf_readf_short(file_, frames_.data(), sf_count_t(n)));
        for (std::size_t i = 0; i < got; ++i) {
            long sum = 0;
            for (int c = 0; c < channels; ++c) sum += frames_[i * std::size_t(channels) + std::size_t(c)];
            // The division truncates toward zero: a stereo frame of 100 and -103 gives -3 / 2 =
            // -1.
            out[i] = std::int16_t(sum / channels);
        }
        return got;
    }

    // Mono floats from the file, one chunk; false at its end.
    bool refill() {
        int channels = info_.channels;
        std::vector<float> frames(chunk_frames * std::size_t(channels));
        auto got = std::size_t(sf_readf_float(file_, frames.data(), sf_count_t(chunk_frames)));
        input_.resize(got);
        input_at_ = 0;
        for (std::size_t i = 0; i < got; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) sum += frames[i * std::size_t(channels) + std::size_t(c)];
            input_[i] = sum / float(channels);
        }
        return got > 0;
    }

    std::size_t convert(std::int16_t *out, std::size_t n) {
        output_.resize(n);
        std::size_t have = 0;
        while (have < n) {
            // A new chunk is read only when the old one is used up, since refill() overwrites it.
            // Input left over when the output is full waits at input_at_ for the next call: going
            // from 48000 to 11025 Hz, one chunk of 4096 frames yields about 940 samples, enough
            // for several small reads.
            if (input_at_ == input_.size() && !file_done_) file_done_ = !refill();
            std::size_t left = input_.size() - input_at_;
            std::size_t used = 0, made = 0;
            // After the file's end a null input drains what the converter still holds.
            soxr_process(resampler_, left ? input_.data() + input_at_ : nullptr, left, &used,
                         output_.data() + have, n - have, &made);
            input_at_ += used;
            have += made;
            // No output while input remains only means the converter is still filling; it is empty
            // once a null input makes nothing.
            if (file_done_ && left == 0 && made == 0) break;
        }
        for (std::size_t i = 0; i < have; ++i) out[i] = to_sample(output_[i]);
        return have;
    }

    SNDFILE *file_;
    SF_INFO info_;
    int rate_ = 0;
    soxr_t resampler_ = nullptr;
    std::vector<std::int16_t> frames_;
    std::vector<float> input_, output_;
    std::size_t input_at_ = 0;
    bool file_done_ = false;
    bool ended_ = false;
};

} // namespace

std::unique_ptr<CaptureSource> open_wav_capture(const std::string &path, std::string &error) {
    // libsndfile wants the format field zero when opening for reading.
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "cannot read rx file " + path + ": " + sf_strerror(nullptr);
        return nullptr;
    }
    // Both values are needed later: the channel count divides each mix, and the rate goes to the
    // converter. No object owns the file yet, so it is closed here.
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        error = "cannot read rx file " + path + ": no audio in it";
        return nullptr;
    }
    return std::make_unique<WavCapture>(file, info);
}


} // namespace host
