#include "platform/host/audio/file_sink.h"

#include <algorithm>
#include <sndfile.h>
#include <soxr.h>
#include <vector>

namespace host {

namespace {

constexpr int default_playback_rate = 11025; // the file's rate until the card first plays

class WavPlayback : public PlaybackSink {
  public:
    WavPlayback(std::string path, SNDFILE *file) : path_(std::move(path)), file_(file) {}
    ~WavPlayback() override { finish(); }

    void start(int rate_hz) override {
        if (!file_) return;
        if (rate_hz != file_rate_ && written_ == 0) {
            // Nothing written yet: the file takes the card's rate.
            sf_close(file_);
            std::string error;
            file_ = create(path_, rate_hz, error);
            file_rate_ = rate_hz;
            return;
        }
        if (rate_hz == file_rate_) return;
        // A later transfer at another rate is converted to the file's rate.
        soxr_error_t error = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler_ = soxr_create(rate_hz, file_rate_, 1, &error, &io, &quality, nullptr);
        if (error) resampler_ = nullptr;
    }

    void stop() override {
        if (resampler_) {
            process(nullptr, 0); // drain the converter
            soxr_delete(resampler_);
            resampler_ = nullptr;
        }
    }

    void write(const std::int16_t *samples, std::size_t n) override {
        if (!file_) return;
        if (resampler_)
            process(samples, n);
        else
            put(samples, n);
    }

    void finish() override {
        stop();
        if (file_) sf_close(file_);
        file_ = nullptr;
    }

    static SNDFILE *create(const std::string &path, int rate, std::string &error) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file) {
            error = "cannot write tx file " + path + ": " + sf_strerror(nullptr);
            return nullptr;
        }
        // The header follows every write, so the file is whole at any moment.
        sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
        return file;
    }

  private:
    void put(const std::int16_t *samples, std::size_t n) {
        sf_writef_short(file_, samples, sf_count_t(n));
        written_ += n;
    }

    void process(const std::int16_t *samples, std::size_t n) {
        std::vector<std::int16_t> out(n * std::size_t(file_rate_) / 1000 + 4096);
        std::size_t used_total = 0;
        for (;;) {
            std::size_t used = 0, made = 0;
            soxr_process(resampler_, samples ? samples + used_total : nullptr, n - used_total,
                         &used, out.data(), out.size(), &made);
            used_total += used;
            put(out.data(), made);
            if (made == 0 && (samples == nullptr || used_total == n || used == 0)) break;
        }
    }

    std::string path_;
    SNDFILE *file_;
    int file_rate_ = default_playback_rate;
    std::size_t written_ = 0;
    soxr_t resampler_ = nullptr;
};

} // namespace

std::unique_ptr<PlaybackSink> open_file_playback(const std::string &path, std::string &error) {
    SNDFILE *file = WavPlayback::create(path, default_playback_rate, error);
    if (!file) return nullptr;
    return std::make_unique<WavPlayback>(path, file);
}

} // namespace host
