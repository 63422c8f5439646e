#include "platform/host/reading/transcript.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

#include "platform/host/reading/capture_reading.h"
#include "platform/host/reading/sample_ring.h"
#include "platform/host/reading/transcript_output.h"
#include "platform/host/base/exit.h"
#include "platform/host/base/run_time.h"

namespace host::reading {

namespace {

// Samples gathered before the reader is given them on the virtual clock (the card's reads
// are a few samples each): a tenth of a second at the system's 5000 a second.
constexpr std::size_t feed_block = 500;
// The real clock's ring: over 50 seconds at 5000 a second, 6 at 44100.
constexpr std::size_t ring_samples = std::size_t(1) << 18;
constexpr auto wake_period = std::chrono::milliseconds(100);

// What the tap shares with the exit hook: the card owns the tap and is not taken down at
// exit.
struct Shared {
    TranscriptOutput output;
    CaptureReading reading{output};
};

// The virtual clock: the reader runs in the capture's reads.
struct InlineShared : Shared {
    std::mutex mutex;
    std::vector<std::int16_t> pending;
    bool finished = false;

    // With the mutex held.
    void feed_pending() {
        if (!pending.empty()) reading.read(pending.data(), pending.size());
        pending.clear();
    }

    void finish() {
        std::lock_guard lock(mutex);
        if (finished) return;
        feed_pending();
        reading.stopped();
        output.close();
        finished = true;
    }
};

class InlineTap : public CaptureSource {
  public:
    InlineTap(std::unique_ptr<CaptureSource> source, std::shared_ptr<InlineShared> shared)
        : source_(std::move(source)), shared_(std::move(shared)) {}
    ~InlineTap() override { shared_->finish(); }

    void start(int rate_hz) override {
        source_->start(rate_hz);
        std::lock_guard lock(shared_->mutex);
        if (shared_->finished) return;
        shared_->feed_pending();
        shared_->reading.started(rate_hz, run_utc_ns());
    }

    void stop() override {
        source_->stop();
        std::lock_guard lock(shared_->mutex);
        if (shared_->finished) return;
        shared_->feed_pending();
        shared_->reading.stopped();
    }

    void read(std::int16_t *out, std::size_t n) override {
        source_->read(out, n);
        std::lock_guard lock(shared_->mutex);
        if (shared_->finished) return;
        shared_->pending.insert(shared_->pending.end(), out, out + n);
        if (shared_->pending.size() >= feed_block) shared_->feed_pending();
    }

    bool ended() const override { return source_->ended(); }

  private:
    std::unique_ptr<CaptureSource> source_;
    std::shared_ptr<InlineShared> shared_;
};

// The real clock: the capture's reads only fill the ring; the transcript's thread reads it.
struct ThreadedShared : Shared {
    SampleRing ring{ring_samples};
    std::mutex mutex; // the thread's wake-up, and the end
    std::condition_variable wake;
    bool ending = false;
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        while (!ending) {
            wake.wait_for(lock, wake_period, [this] { return ending; });
            lock.unlock();
            ring.drain(reading);
            lock.lock();
        }
    }

    void start_thread() {
        thread = std::thread([this] { run(); });
        pthread_setname_np(thread.native_handle(), "transcript"); // for top and the benchmark
    }

    // At exit, after the card has stopped: what is left in the ring is read, and the lines
    // in progress end.
    void finish() {
        {
            std::lock_guard lock(mutex);
            if (ending) return;
            ending = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
        ring.drain(reading);
        reading.stopped();
        output.close();
    }
};

class ThreadedTap : public CaptureSource {
  public:
    ThreadedTap(std::unique_ptr<CaptureSource> source, std::shared_ptr<ThreadedShared> shared)
        : source_(std::move(source)), shared_(std::move(shared)) {}
    ~ThreadedTap() override { shared_->finish(); }

    void start(int rate_hz) override {
        source_->start(rate_hz);
        shared_->ring.start(rate_hz, run_utc_ns());
    }

    void stop() override {
        source_->stop();
        shared_->ring.stop();
    }

    void read(std::int16_t *out, std::size_t n) override {
        source_->read(out, n);
        shared_->ring.samples(out, n);
    }

    bool ended() const override { return source_->ended(); }

  private:
    std::unique_ptr<CaptureSource> source_;
    std::shared_ptr<ThreadedShared> shared_;
};

} // namespace

std::unique_ptr<CaptureSource> transcript_capture(std::unique_ptr<CaptureSource> source,
                                                  const std::string &path,
                                                  const std::vector<std::string> &watches,
                                                  bool virtual_clock, std::string &error) {
    Watches watched(watches);
    // Registered before the card's own hook, so it runs after the card has stopped.
    if (virtual_clock) {
        auto shared = std::make_shared<InlineShared>();
        if (!shared->output.open(path, watched, error)) return nullptr;
        at_exit([shared](int) { shared->finish(); });
        return std::make_unique<InlineTap>(std::move(source), shared);
    }
    auto shared = std::make_shared<ThreadedShared>();
    if (!shared->output.open(path, watched, error)) return nullptr;
    shared->start_thread();
    at_exit([shared](int) { shared->finish(); });
    return std::make_unique<ThreadedTap>(std::move(source), shared);
}

} // namespace host::reading
