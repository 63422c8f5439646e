// Standard input, named pipes and raw files as the capture input.
//
// Every read waits with poll() beside an eventfd, so stop() can wake it from another
// thread; where the wait holds up the system's thread (the header awaited at start, any
// read on the virtual clock) it also polls the stop signals' descriptor, and a stop asked
// from outside ends it as if nothing had come. A named pipe is opened without blocking; until a
// writer comes, poll() simply does not report it readable (Linux reports a hang-up only once a
// writer has come and gone since the pipe was opened), and when the writer leaves, opening it again
// waits for the next one.
//
// A stream with a header is decoded by libsndfile through virtual I/O: while the header
// is read, what came is kept so that libsndfile may seek back in it; seeks far beyond
// what has come (to find a length at the end) meet an apparent end instead of a wait.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sndfile.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/host/audio/sample_stream.h"
#include "platform/host/audio/samples.h"
#include "platform/host/audio/sndfile_reader.h"
#include "platform/host/base/stop_wake.h"

namespace host {

namespace {

class FdReader {
  public:
    static constexpr long timed_out = -1, stopped = -2;

    // fd is owned unless it is standard input. fifo: the path to open again.
    FdReader(int fd, std::string fifo) : fd_(fd), fifo_(std::move(fifo)) {
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~FdReader() {
        if (fd_ > 0) ::close(fd_);
        if (wake_ >= 0) ::close(wake_);
    }
    FdReader(const FdReader &) = delete;
    FdReader &operator=(const FdReader &) = delete;

    // 1 readable (or at its end), 0 timed out (or a stop asked from outside, when it wakes
    // this reader), stopped.
    long wait(int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (stopping_) return stopped;
            int wait_ms = -1;
            if (timeout_ms >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                wait_ms = int(std::max<long>(0, long(left.count())));
            }
            pollfd fds[3] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}, {stop_wake_fd(), POLLIN, 0}};
            int r = ::poll(fds, wakes_on_stop_ ? 3 : 2, wait_ms);
            if (r < 0 && errno == EINTR) continue;
            if (fds[1].revents || stopping_) return stopped;
            if (r > 0 && fds[0].revents) return 1;
            return 0; // timed out, a stop asked from outside, or a failed poll
        }
    }

    // >0 bytes, 0 at the end (the writer has left), timed_out, or stopped.
    long read(void *buf, std::size_t n, int timeout_ms) {
        for (;;) {
            long w = wait(timeout_ms);
            if (w != 1) return w == 0 ? timed_out : stopped;
            ssize_t got = ::read(fd_, buf, n);
            if (got >= 0) return long(got);
            if (errno == EINTR || errno == EAGAIN) continue;
            return 0; // a read error ends the input as its end would
        }
    }

    bool is_fifo() const { return !fifo_.empty(); }

    void wake_on_stop(bool on) { wakes_on_stop_ = on; }
    // A wait woke for a stop asked from outside, not for the input.
    bool woken_by_stop() const { return wakes_on_stop_ && stop_asked(); }

    // A named pipe whose writer has left: open it afresh for the next writer.
    bool reopen() {
        if (fifo_.empty()) return false;
        int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        if (fd_ > 0) ::close(fd_);
        fd_ = fd;
        return true;
    }

    void stop() {
        stopping_ = true;
        std::uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }
    bool stopping() const { return stopping_; }

  private:
    int fd_;
    int wake_ = -1;
    std::string fifo_;
    std::atomic<bool> stopping_{false};
    bool wakes_on_stop_ = false; // set before the reads begin, on the thread that reads
};

// libsndfile's view of a stream: sequential bytes that may be re-read while the header is
// parsed.
class StreamIo {
  public:
    explicit StreamIo(FdReader &reader) : reader_(reader) {}

    SNDFILE *open(SF_INFO &info) {
        static SF_VIRTUAL_IO io = {&StreamIo::length, &StreamIo::seek, &StreamIo::read_cb,
                                   &StreamIo::write_cb, &StreamIo::tell};
        opening_ = true;
        SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, this);
        opening_ = false;
        return file;
    }

  private:
    // Reads at positions this far beyond what has come are taken for probes of the end.
    static constexpr sf_count_t probe_distance = 1 << 20;

    static sf_count_t length(void *) { return SF_COUNT_MAX; }
    static sf_count_t tell(void *self) { return static_cast<StreamIo *>(self)->pos_; }
    static sf_count_t write_cb(const void *, sf_count_t, void *) { return 0; }

    static sf_count_t seek(sf_count_t offset, int whence, void *self) {
        auto *s = static_cast<StreamIo *>(self);
        sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->pos_ + offset : -1;
        if (to < s->kept_from_) return -1; // before what is kept: not possible on a stream
        s->pos_ = to;
        return to;
    }

    static sf_count_t read_cb(void *ptr, sf_count_t count, void *self) {
        return static_cast<StreamIo *>(self)->read(static_cast<char *>(ptr), count);
    }

    sf_count_t read(char *out, sf_count_t count) {
        if (pos_ > got_ + probe_distance) return 0;
        // Bring in what is asked for, waiting for it as long as the writer is there.
        char buf[65536];
        while (got_ < pos_ + count) {
            long n = reader_.read(buf, sizeof buf, -1);
            if (n <= 0) break;
            kept_.insert(kept_.end(), buf, buf + n);
            got_ += n;
        }
        sf_count_t from = pos_ - kept_from_;
        sf_count_t n = std::max<sf_count_t>(0, std::min<sf_count_t>(count, got_ - pos_));
        if (n > 0) std::memcpy(out, kept_.data() + from, std::size_t(n));
        pos_ += n;
        if (!opening_ && pos_ - kept_from_ > 65536) {
            // Past the header nothing is re-read: drop what has been used.
            kept_.erase(kept_.begin(), kept_.begin() + long(pos_ - kept_from_));
            kept_from_ = pos_;
        }
        return n;
    }

    FdReader &reader_;
    std::vector<char> kept_; // bytes from kept_from_ to got_
    sf_count_t kept_from_ = 0, got_ = 0, pos_ = 0;
    bool opening_ = false;
};

class PipeStream : public SampleStream {
  public:
    PipeStream(std::string name, std::unique_ptr<FdReader> reader, const RawFormat &format,
               bool reopen, bool live)
        : name_(std::move(name)), reader_(std::move(reader)), format_(format), reopen_(reopen),
          live_(live) {}

    // A header stream on standard input: read its header now, so a stream that is not
    // sound is refused at start. A stop asked meanwhile ends the wait: false, error empty.
    bool open_header(std::string &error) {
        reader_->wake_on_stop(true);
        bool opened = open_decoder();
        bool stopped = reader_->woken_by_stop();
        reader_->wake_on_stop(false);
        if (opened) return true;
        error = stopped ? "" : why_;
        return false;
    }

    Chunk read(std::int16_t *out, std::size_t max, int timeout_ms) override {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int left_ms = -1;
            if (timeout_ms >= 0)
                left_ms = int(
                    std::max<long>(0, long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - std::chrono::steady_clock::now())
                                               .count())));
            Chunk c = format_.rate ? read_raw(out, max, left_ms) : read_header(out, max, left_ms);
            if (c.status != Status::ended || failed_ || reader_->stopping() || !reopen_ ||
                !reader_->is_fifo())
                return c;
            // The writer has left a named pipe: wait for the next one.
            decoder_.reset();
            io_.reset();
            carry_ = 0;
            if (!reader_->reopen()) return c;
            if (left_ms == 0) return {Status::idle, 0, 0};
        }
    }

    void stop() override { reader_->stop(); }
    void wake_on_stop() override { reader_->wake_on_stop(true); }
    bool live() const override { return live_; }
    const std::string &name() const override { return name_; }

  private:
    Chunk read_raw(std::int16_t *out, std::size_t max, int timeout_ms) {
        std::size_t frame = 2 * std::size_t(format_.channels);
        bytes_.resize(std::max<std::size_t>(max, 1) * frame);
        for (;;) {
            long n = reader_->read(bytes_.data() + carry_, bytes_.size() - carry_, timeout_ms);
            if (n == FdReader::timed_out) return {Status::idle, 0, 0};
            if (n <= 0) return {Status::ended, 0, 0};
            std::size_t total = carry_ + std::size_t(n);
            std::size_t frames = total / frame;
            carry_ = total - frames * frame;
            if (frames == 0) continue;
            samples_.resize(frames * std::size_t(format_.channels));
            decode_s16le(bytes_.data(), samples_.size(), samples_.data());
            mix_to_mono(samples_.data(), frames, format_.channels, out);
            std::memmove(bytes_.data(), bytes_.data() + frames * frame, carry_);
            return {Status::data, frames, format_.rate};
        }
    }

    Chunk read_header(std::int16_t *out, std::size_t max, int timeout_ms) {
        if (!decoder_) {
            long w = reader_->wait(timeout_ms);
            if (w == 0) return {Status::idle, 0, 0};
            if (w != 1) return {Status::ended, 0, 0};
            if (!open_decoder()) {
                // Cut short by a stop: not a verdict on the stream.
                if (reader_->woken_by_stop()) return {Status::idle, 0, 0};
                std::fprintf(stderr, "mthell: %s; the card captures silence\n", why_.c_str());
                failed_ = true;
                return {Status::ended, 0, 0};
            }
        }
        std::size_t got = decoder_->read(out, max);
        if (got == 0) return {reader_->woken_by_stop() ? Status::idle : Status::ended, 0, 0};
        return {Status::data, got, decoder_->rate()};
    }

    bool open_decoder() {
        io_ = std::make_unique<StreamIo>(*reader_);
        SF_INFO info{};
        SNDFILE *file = io_->open(info);
        if (!file || info.channels < 1 || info.samplerate < 1) {
            why_ = name_ + " is not a sound stream mthell reads (" +
                   (file ? std::string("no audio in it") : std::string(sf_strerror(nullptr))) +
                   "); for raw samples give --rx-rate RATE";
            if (file) sf_close(file);
            return false;
        }
        decoder_ = std::make_unique<SndfileReader>(file, info);
        return true;
    }

    std::string name_;
    std::unique_ptr<FdReader> reader_;
    RawFormat format_;
    bool reopen_;
    bool live_;
    bool failed_ = false;
    std::string why_;
    std::vector<unsigned char> bytes_;
    std::size_t carry_ = 0; // bytes of a frame not yet whole
    std::vector<std::int16_t> samples_;
    std::unique_ptr<StreamIo> io_;
    std::unique_ptr<SndfileReader> decoder_;
};

} // namespace

std::unique_ptr<SampleStream> open_pipe(const std::string &path, const RawFormat &format,
                                        bool reopen, std::string &error) {
    bool stdin_ = path == "-";
    std::string name = stdin_ ? "standard input" : path;
    int fd = 0;
    std::string fifo;
    if (stdin_) {
        if (::isatty(0)) {
            error = "--rx -: standard input is a terminal, not a sound stream (pipe one in)";
            return nullptr;
        }
    } else {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) fifo = path;
        // A named pipe opens at once, writer or not.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (fifo.empty() ? 0 : O_NONBLOCK));
        if (fd < 0) {
            error = "cannot read rx input " + path + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    // A regular file (standard input redirected from one) is read as fast as it is asked.
    struct stat st {};
    bool live = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    auto stream = std::make_unique<PipeStream>(name, std::make_unique<FdReader>(fd, fifo), format,
                                               reopen, live);
    if (stdin_ && !format.rate && !stream->open_header(error)) return nullptr;
    return stream;
}

} // namespace host
