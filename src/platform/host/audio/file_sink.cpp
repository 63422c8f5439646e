#include "platform/host/audio/file_sink.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/host/audio/samples.h"
#include "platform/host/audio/whole_writes.h"
#include "platform/host/base/exit.h"

namespace host {

namespace {

// libsndfile's scale for Vorbis: 0 is the encoder's highest quality (q10).
constexpr double vorbis_compression_level = 0.0;

// A WAV file's RIFF chunk counts the bytes after its first 8 in 32 bits: past this length
// its header could only lie (libsndfile's would wrap around), so the file ends before it.
constexpr sf_count_t wav_limit_bytes = sf_count_t(0xFFFFFFFF) + 8;

// For tests of a WAV file at its limit without writing gigabytes: the frames skipped after
// the file's first samples (a hole, which reads as silence and takes no room on the disk).
sf_count_t wav_gap_frames() {
    const char *text = std::getenv("MTHELL_TEST_WAV_GAP_FRAMES");
    return text ? sf_count_t(std::strtoll(text, nullptr, 10)) : 0;
}

enum class Format { wav, flac, ogg };

// The format the name's extension asks for (the last dot of the last path component, in
// any case); false when it names none that mthell writes.
bool format_of(const std::string &path, Format &format) {
    std::size_t name = path.find_last_of('/');
    name = name == std::string::npos ? 0 : name + 1;
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < name) return false;
    std::string extension = path.substr(dot + 1);
    for (char &c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "wav")
        format = Format::wav;
    else if (extension == "flac")
        format = Format::flac;
    else if (extension == "ogg")
        format = Format::ogg;
    else
        return false;
    return true;
}

// libsndfile's message without its decoration: "System error : No space left on device."
// reads "No space left on device".
std::string reason(const char *message) {
    std::string text = message ? message : "unknown error";
    const std::string system = "System error : ";
    if (text.rfind(system, 0) == 0) text.erase(0, system.size());
    while (!text.empty() && (text.back() == '.' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// Samples at one rate out of transfers at any rate. Until something has been written the
// output takes the rate of each transfer that starts; after that a transfer at another rate
// goes through a converter to the output's rate. An output that fails is written no more.
class OneRateSink : public PlaybackSink {
  public:
    explicit OneRateSink(int rate) : rate_(rate) {}
    // The derived sink has finished (and drained the converter) by now.
    ~OneRateSink() override {
        if (resampler_) soxr_delete(resampler_);
    }

    void start(int rate_hz) override {
        end_conversion();
        if (failed_) return;
        if (written_ == 0) {
            if (rate_hz != rate_ || reopen_at_each_start()) {
                rate_ = rate_hz;
                if (!reopen(rate_hz)) failed_ = true;
            }
            return;
        }
        if (rate_hz == rate_) return;
        soxr_error_t error = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler_ = soxr_create(rate_hz, rate_, 1, &error, &io, &quality, nullptr);
        if (error) {
            resampler_ = nullptr;
            fail("cannot convert " + std::to_string(rate_hz) + " Hz to " + std::to_string(rate_) +
                 " Hz: " + error);
        }
    }

    void stop() override { end_conversion(); }

    void write(const std::int16_t *samples, std::size_t n) override {
        if (failed_) return;
        if (resampler_)
            convert(samples, n);
        else
            emit(samples, n);
    }

    void finish() override {
        end_conversion();
        close();
    }

  protected:
    // Nothing written yet: the output takes this rate. False when it cannot (said already).
    virtual bool reopen(int rate) = 0;
    // The output is made anew at every start until it holds a sample (its date is that of
    // its first sample).
    virtual bool reopen_at_each_start() const { return false; }
    // False when the samples could not all be written (said already).
    virtual bool put(const std::int16_t *samples, std::size_t n) = 0;
    virtual void close() = 0;
    // One warning on standard error, and nothing more is written.
    virtual void fail(const std::string &why) = 0;

    bool failed_ = false;

  private:
    void emit(const std::int16_t *samples, std::size_t n) {
        if (failed_ || n == 0) return;
        if (!put(samples, n)) failed_ = true;
        written_ += n;
    }

    // samples == nullptr drains what the converter still holds.
    void convert(const std::int16_t *samples, std::size_t n) {
        std::int16_t out[4096];
        std::size_t done = 0;
        for (;;) {
            std::size_t used = 0, made = 0;
            soxr_error_t error =
                soxr_process(resampler_, samples ? samples + done : nullptr, samples ? n - done : 0,
                             &used, out, std::size(out), &made);
            done += used;
            emit(out, made);
            if (error || failed_ || (used == 0 && made == 0)) break;
            if (samples ? done == n && made < std::size(out) : made == 0) break;
        }
    }

    void end_conversion() {
        if (!resampler_) return;
        convert(nullptr, 0);
        soxr_delete(resampler_);
        resampler_ = nullptr;
    }

    int rate_;
    std::size_t written_ = 0;
    soxr_t resampler_ = nullptr;
};

class FilePlayback : public OneRateSink {
  public:
    FilePlayback(FileOutput output, Format format)
        : OneRateSink(output.rate), output_(std::move(output)), format_(format) {
        struct stat st;
        made_here_ = ::stat(output_.path.c_str(), &st) != 0 && errno == ENOENT;
    }
    ~FilePlayback() override { finish(); }

    // The option and the path, as messages name the file.
    std::string name() const { return output_.option + " " + output_.path; }

    // The file at this rate, with the date and comment fields when given; false with the
    // reason.
    bool create(int rate, const std::string &date, const std::string &comment, std::string &why) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = format_ == Format::wav    ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                      : format_ == Format::flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                                                : SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        if (!bytes_.open(output_.path)) {
            why = std::string("cannot write it: ") + std::strerror(errno);
            return false;
        }
        file_ = sf_open_virtual(bytes_.io(), SFM_WRITE, &info, bytes_.user());
        if (!file_) {
            why = "cannot write it: " + why_failed(nullptr);
            bytes_.close();
            remove_if_made_here();
            return false;
        }
        // Strings set before the first sample go into the file's header.
        if (!date.empty()) sf_set_string(file_, SF_STR_DATE, date.c_str());
        if (!comment.empty()) sf_set_string(file_, SF_STR_COMMENT, comment.c_str());
        switch (format_) {
        case Format::wav:
            // The header follows every write, so the file is whole at any moment.
            sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
            bytes_.set_size_limit(wav_limit_bytes);
            gap_frames_ = wav_gap_frames();
            break;
        case Format::flac:
            // The encoder writes its header now, so a file that gets no sample is whole too.
            sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
            break;
        case Format::ogg: {
            // No header commands here: libsndfile's Ogg writer breaks the stream with them.
            double level = vorbis_compression_level;
            sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
            break;
        }
        }
        if (sf_error(file_) != SF_ERR_NO_ERROR || bytes_.error()) {
            why = "cannot write it: " + why_failed(file_);
            sf_close(file_);
            file_ = nullptr;
            bytes_.close();
            remove_if_made_here();
            return false;
        }
        return true;
    }

  protected:
    bool reopen(int rate) override {
        sf_close(file_);
        file_ = nullptr;
        std::string why;
        if (create(rate, output_.date ? output_.date() : std::string(),
                   output_.comment ? output_.comment() : std::string(), why))
            return true;
        fail(why);
        return false;
    }

    bool reopen_at_each_start() const override { return bool(output_.date); }

    bool put(const std::int16_t *samples, std::size_t n) override {
        if (!file_) return false;
        sf_count_t wrote = sf_writef_short(file_, samples, sf_count_t(n));
        if (wrote == sf_count_t(n) && sf_error(file_) == SF_ERR_NO_ERROR && !bytes_.error()) {
            if (gap_frames_ > 0) sf_seek(file_, gap_frames_, SEEK_CUR);
            gap_frames_ = 0;
            return true;
        }
        if (bytes_.over_limit())
            fail("a .wav file holds at most 4 GiB (a .flac file holds more)");
        else
            fail("cannot write it: " + why_failed(file_));
        return false;
    }

    void close() override {
        if (!file_) return;
        int status = sf_close(file_);
        file_ = nullptr;
        if ((status != 0 || bytes_.error()) && !failed_)
            fail("cannot complete it: " + (bytes_.error()
                                               ? std::string(std::strerror(bytes_.error()))
                                               : reason(sf_error_number(status))));
        if (failed_ && format_ == Format::flac) bytes_.mend_flac_header();
        bytes_.close();
        // An Ogg file is begun by its first samples: one whose first write failed is empty.
        struct stat st;
        if (failed_ && ::stat(output_.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == 0)
            remove_if_made_here();
    }

    void fail(const std::string &why) override {
        if (!warned_)
            std::fprintf(stderr, "mthell: %s: %s; the rest is not written\n", name().c_str(),
                         why.c_str());
        warned_ = true;
        failed_ = true;
        output_incomplete();
    }

  private:
    // A file that could not even be begun (its header did not fit on the disk) is no sound
    // file at all: when this run made it, it goes.
    void remove_if_made_here() {
        if (made_here_) ::unlink(output_.path.c_str());
    }

    // The system's reason where there is one: some of libsndfile's writers only say that
    // something went wrong.
    std::string why_failed(SNDFILE *file) const {
        return bytes_.error() ? std::strerror(bytes_.error()) : reason(sf_strerror(file));
    }

    FileOutput output_;
    Format format_;
    WholeWrites bytes_;
    SNDFILE *file_ = nullptr;
    bool warned_ = false;
    sf_count_t gap_frames_ = 0;
    bool made_here_ = false; // no such file was there before this run
};

constexpr int stdout_rate = 11025; // taken from the first transfer; no header needs it earlier

class StdoutPlayback : public OneRateSink {
  public:
    StdoutPlayback() : OneRateSink(stdout_rate) {}
    ~StdoutPlayback() override { finish(); }

  protected:
    bool reopen(int) override { return true; }

    bool put(const std::int16_t *samples, std::size_t n) override {
        bytes_.resize(2 * n);
        encode_s16le(samples, n, bytes_.data());
        std::size_t at = 0;
        while (at < bytes_.size()) {
            ssize_t wrote = ::write(STDOUT_FILENO, bytes_.data() + at, bytes_.size() - at);
            if (wrote > 0) {
                at += std::size_t(wrote);
                continue;
            }
            if (wrote < 0 && errno == EINTR) continue;
            fail(wrote < 0 && errno == EPIPE
                     ? "standard output was closed"
                     : std::string("--tx -: cannot write standard output (") +
                           (wrote < 0 ? std::strerror(errno) : "nothing written") + ")");
            return false;
        }
        return true;
    }

    void close() override {}

    void fail(const std::string &why) override {
        if (!failed_)
            std::fprintf(stderr, "mthell: %s: the card's output is dropped\n", why.c_str());
        failed_ = true;
        output_incomplete();
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace

std::string refused_format(const FileOutput &output) {
    Format format;
    if (format_of(output.path, format)) return "";
    std::string why =
        output.option + " " + output.path + ": mthell writes .wav, .flac or .ogg files";
    if (!output.other_choices.empty()) why += " " + output.other_choices;
    return why;
}

std::unique_ptr<PlaybackSink> open_file_playback(const FileOutput &output, std::string &error) {
    Format format;
    if (!format_of(output.path, format)) {
        error = refused_format(output);
        return nullptr;
    }
    auto sink = std::make_unique<FilePlayback>(output, format);
    std::string why;
    if (!sink->create(output.rate, "", "", why)) {
        error = sink->name() + ": " + why;
        return nullptr;
    }
    return sink;
}

std::unique_ptr<PlaybackSink> open_stdout_playback(std::string &error) {
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) {
        error = "--tx -: standard output is not open";
        return nullptr;
    }
    if (isatty(STDOUT_FILENO)) {
        error = "--tx -: standard output is a terminal; pipe the raw samples into a player "
                "(aplay -r 11025 -f S16_LE -c 1) or give a file";
        return nullptr;
    }
    return std::make_unique<StdoutPlayback>();
}

} // namespace host
