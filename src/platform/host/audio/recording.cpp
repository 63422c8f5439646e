#include "platform/host/audio/recording.h"

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/host/audio/file_sink.h"
#include "platform/host/rig/dial.h"
#include "platform/host/base/exit.h"
#include "platform/host/base/run_time.h"

namespace host {

namespace {

constexpr int capture_rate = 5000; // the file's rate until the first capture starts
// The card's reads are a few samples each; the file is written a block of this many at a
// time (and at every start and stop of a capture, and at the end).
constexpr std::size_t record_block = 4096;

// The recording's file, shared by the source that feeds it and the exit hook that
// completes it: the card owns the source and is not taken down at exit.
struct RecordFile {
    std::mutex mutex;
    std::unique_ptr<PlaybackSink> sink; // none once finished
    std::string path;
    bool made_here = false; // there was no such file before this run
    bool started = false;   // a capture has started
    std::vector<std::int16_t> pending; // captured, not yet written

    // With the mutex held.
    void write_pending() {
        if (sink && !pending.empty()) sink->write(pending.data(), pending.size());
        pending.clear();
    }

    void finish() {
        std::lock_guard lock(mutex);
        write_pending();
        if (sink) sink->finish();
        sink.reset();
    }

    // A command line refused after the file was opened (status 2, before any capture)
    // leaves no file of its own behind.
    void finish_at_exit(int status) {
        finish();
        std::lock_guard lock(mutex);
        if (status == 2 && made_here && !started) ::unlink(path.c_str());
    }
};

class RecordingCapture : public CaptureSource {
  public:
    RecordingCapture(std::unique_ptr<CaptureSource> source, std::shared_ptr<RecordFile> file)
        : source_(std::move(source)), file_(std::move(file)) {}
    ~RecordingCapture() override { file_->finish(); }

    void start(int rate_hz) override {
        source_->start(rate_hz);
        std::lock_guard lock(file_->mutex);
        file_->started = true;
        file_->write_pending();
        if (file_->sink) file_->sink->start(rate_hz);
    }

    void stop() override {
        source_->stop();
        std::lock_guard lock(file_->mutex);
        file_->write_pending();
        if (file_->sink) file_->sink->stop();
    }

    void read(std::int16_t *out, std::size_t n) override {
        source_->read(out, n);
        std::lock_guard lock(file_->mutex);
        if (!file_->sink) return;
        file_->pending.insert(file_->pending.end(), out, out + n);
        if (file_->pending.size() >= record_block) file_->write_pending();
    }

    bool ended() const override { return source_->ended(); }

  private:
    std::unique_ptr<CaptureSource> source_;
    std::shared_ptr<RecordFile> file_;
};

} // namespace

std::unique_ptr<CaptureSource> record_capture(std::unique_ptr<CaptureSource> source,
                                              const std::string &path, std::string &error) {
    FileOutput output(path);
    output.option = "--record";
    output.rate = capture_rate;
    // Asked as each capture starts until the file holds a sample: the first sample's time.
    output.date = [] { return iso_utc(run_utc_seconds()); };
    // The dial it was made on, at its first sample.
    output.comment = [] { return rig::dial_given() ? rig::comment_text(rig::dial_now()) : ""; };
    output.other_choices = "";
    struct stat before;
    bool existed = ::stat(path.c_str(), &before) == 0;
    auto sink = open_file_playback(output, error);
    if (!sink) return nullptr;
    auto file = std::make_shared<RecordFile>();
    file->sink = std::move(sink);
    file->path = path;
    file->made_here = !existed;
    // Registered before the card's own hook, so it runs after the card has stopped.
    at_exit([file](int status) { file->finish_at_exit(status); });
    return std::make_unique<RecordingCapture>(std::move(source), file);
}

} // namespace host
