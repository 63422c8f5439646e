#include "platform/host/audio/sndfile_reader.h"

#include <bit>
#include <cerrno>
#include <memory>
#include <string>

#include "platform/host/audio/rx_file.h"
#include "platform/host/audio/sample_stream.h"
#include "platform/host/audio/samples.h"

namespace host {

namespace {

// A 16-bit frame's channels in float (each n / 32768) add up exactly while there are at
// most this many, and dividing by a power of two is exact too: then the float mean,
// rounded to the nearest with ties to even, is the integer mean rounded the same way.
constexpr std::size_t max_exact_channels = 256;

// sum / 2^shift rounded to the nearest, ties to even; without branches, as noise makes
// them unpredictable.
std::int16_t mean_rounded(long sum, int shift) {
    long low = sum >> shift; // floor
    long rest = sum - (low << shift), half = (1L << shift) >> 1;
    return std::int16_t(low + long(rest > half) + long(rest == half && shift) * (low & 1));
}

} // namespace

SndfileReader::SndfileReader(SNDFILE *file, const SF_INFO &info)
    : file_(file), info_(info),
      sixteen_bits_((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {}

SndfileReader::~SndfileReader() {
    sf_close(file_);
}

// Read as floats in -1..1 (16-bit data comes back exactly, as n / 32768), so that every
// sample format, floating point included, reaches the same scale; beyond it is clipped.
// 16-bit data is read as it is stored and brought to that scale here, exactly as
// libsndfile would (a multiple of a power of two); mono 16-bit data is its own result.
std::size_t SndfileReader::read(std::int16_t *out, std::size_t max) {
    const int channels = info_.channels;
    const auto width = std::size_t(channels);
    if (sixteen_bits_ && channels == 1)
        return std::size_t(sf_readf_short(file_, out, sf_count_t(max)));
    std::size_t got;
    if (sixteen_bits_) {
        shorts_.resize(max * width);
        got = std::size_t(sf_readf_short(file_, shorts_.data(), sf_count_t(max)));
        if (std::has_single_bit(width) && width <= max_exact_channels) {
            const int shift = std::countr_zero(width);
            if (width == 2) {
                for (std::size_t i = 0; i < got; ++i)
                    out[i] = mean_rounded(long(shorts_[2 * i]) + shorts_[2 * i + 1], 1);
                return got;
            }
            for (std::size_t i = 0; i < got; ++i) {
                long sum = 0;
                for (std::size_t c = 0; c < width; ++c)
                    sum += shorts_[i * width + c];
                out[i] = mean_rounded(sum, shift);
            }
            return got;
        }
        for (std::size_t i = 0; i < got; ++i) {
            float sum = 0;
            for (std::size_t c = 0; c < width; ++c)
                sum += sample_to_float(shorts_[i * width + c]);
            out[i] = float_to_sample(sum / float(channels));
        }
        return got;
    }
    frames_.resize(max * width);
    got = std::size_t(sf_readf_float(file_, frames_.data(), sf_count_t(max)));
    for (std::size_t i = 0; i < got; ++i) {
        float sum = 0;
        for (std::size_t c = 0; c < width; ++c)
            sum += frames_[i * width + c];
        out[i] = float_to_sample(sum / float(channels));
    }
    return got;
}

namespace {

class SoundFile : public SampleStream {
  public:
    SoundFile(std::string path, SNDFILE *file, const SF_INFO &info)
        : path_(std::move(path)), reader_(file, info) {}

    Chunk read(std::int16_t *out, std::size_t max, int) override {
        std::size_t got = reader_.read(out, max);
        return {got ? Status::data : Status::ended, got, reader_.rate()};
    }
    bool live() const override { return false; }
    const std::string &name() const override { return path_; }

  private:
    std::string path_;
    SndfileReader reader_;
};

} // namespace

std::unique_ptr<SampleStream> open_sound_file(const std::string &path, std::string &error) {
    SF_INFO info{};
    errno = 0; // a system error's reason is the one this open leaves
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "--rx " + path + ": " + sound_file_refusal(sf_error(nullptr));
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        error = "--rx " + path + ": no audio in it";
        return nullptr;
    }
    return std::make_unique<SoundFile>(path, file, info);
}

} // namespace host
