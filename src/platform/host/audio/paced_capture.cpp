#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include "platform/host/audio/samples.h"
#include "platform/host/audio/sdl_audio_queue.h"
#include "platform/host/audio/stream_capture.h"
#include "platform/host/outputs/events.h"
#include "platform/host/base/trace.h"
#include "platform/machine/machine.h"

namespace host {

namespace {

// The reader hands on what has come at least this often, so the queue sees a stream as
// the bursts of a device: 20 ms of samples at most at a time.
constexpr int reads_per_second = 50;
// The halted system is poked to take the halves due once this much has come since the
// last poke: about as often as a device's callback, not at every datagram.
constexpr int pokes_per_second = 20;
// How long the reader sleeps once it has taken all that had come. A socket's buffer holds
// about 2 s of a 48 kHz stream, a pipe's 0.3 s.
constexpr auto batch_period = std::chrono::milliseconds(50);
// A stream's bursts are less regular than a device's callbacks: the queue is sized as for
// callbacks of 100 ms, which holds about 0.3 s in front of the card.
constexpr int bursts_per_second = 10;

class PacedCapture : public CaptureSource {
  public:
    explicit PacedCapture(std::unique_ptr<SampleStream> stream)
        : stream_(std::move(stream)), reader_([this] { read_stream(); }) {
        pthread_setname_np(reader_.native_handle(), "capture"); // for top and the benchmark
    }
    ~PacedCapture() override {
        stream_->stop();
        reader_.join();
    }

    void start(int rate_hz) override {
        std::lock_guard lock(mutex_);
        card_rate_ = rate_hz;
        if (queue_) queue_->start(rate_hz);
        stalled_ = false;
        capturing_ = true;
    }
    void stop() override { capturing_ = false; }

    void read(std::int16_t *out, std::size_t n) override {
        std::shared_ptr<CaptureQueue> queue;
        {
            std::lock_guard lock(mutex_);
            queue = queue_;
        }
        if (!queue || ended_) {
            std::fill(out, out + n, 0);
            if (!queue && stream_over_) end();
            return;
        }
        queue->pull(out, n);
        // The end: the queue has run dry, or is still filling with nothing more to come.
        if (stream_over_ && (queue->underruns() != underruns_ || queue->filling())) {
            end();
            return;
        }
        if (std::uint64_t u = queue->underruns(); u != underruns_) {
            underruns_ = u;
            if (!stalled_) {
                stalled_ = true;
                trace("rx-stall");
                outputs::happened("rx-stall");
                if (!stall_reported_)
                    std::fprintf(stderr, "mthell: %s stalled: the card captures silence until it "
                                         "comes again\n", stream_->name().c_str());
                stall_reported_ = true;
            }
        } else if (stalled_ && !queue->filling()) {
            stalled_ = false;
            trace("rx-resume");
            outputs::happened("rx-resume");
        }
        // At most one trace line a second: a stream sent as fast as it can be drops samples
        // at every read.
        auto now = std::chrono::steady_clock::now();
        if (std::uint64_t o = queue->overruns();
            o != overruns_ && (overruns_ == 0 || now - overrun_traced_ >= std::chrono::seconds(1))) {
            if (overruns_ == 0)
                std::fprintf(stderr, "mthell: %s comes faster than real time: samples are dropped "
                                     "(--clock virtual reads an input as fast as it comes)\n",
                             stream_->name().c_str());
            overruns_ = o;
            overrun_traced_ = now;
            trace("rx-overrun", "%llu", (unsigned long long)o);
        }
    }

    bool ended() const override { return ended_; }

  private:
    void end() {
        if (ended_) return;
        ended_ = true;
        trace("rx-end");
        outputs::happened("rx-end");
        std::fprintf(stderr, "mthell: %s has ended: the card captures silence\n",
                     stream_->name().c_str());
    }

    // The reader's thread: what comes while the card captures goes into the queue; the
    // rest is not wanted.
    void read_stream() {
        std::vector<std::int16_t> samples;
        std::vector<float> floats;
        bool flowed = false, reported = false;
        bool drained = true; // nothing is waiting: the next read waits for it
        std::size_t since_poke = 0;
        int rate = 48000;
        for (;;) {
            samples.resize(std::size_t(rate / reads_per_second));
            SampleStream::Chunk c =
                stream_->read(samples.data(), samples.size(), drained ? stream_quiet_ms : 0);
            if (c.status == SampleStream::Status::ended) break;
            if (c.status == SampleStream::Status::idle && !drained) {
                // All that had come is taken: what comes next waits in the kernel's buffer
                // (a socket's, a pipe's) while this thread sleeps, so it wakes once for a
                // batch of datagrams, not for each.
                drained = true;
                std::this_thread::sleep_for(batch_period);
                continue;
            }
            if (c.status == SampleStream::Status::idle) {
                if (!flowed && !reported)
                    std::fprintf(stderr, "mthell: nothing has come on %s for %d s: the card "
                                         "captures silence until it comes\n",
                                 stream_->name().c_str(), stream_quiet_ms / 1000);
                reported = true;
                continue;
            }
            drained = false;
            flowed = true;
            rate = c.rate;
            if (!capturing_) continue;
            floats.resize(c.samples);
            for (std::size_t i = 0; i < c.samples; ++i) floats[i] = sample_to_float(samples[i]);
            std::shared_ptr<CaptureQueue> queue;
            {
                std::lock_guard lock(mutex_);
                if (!queue_ || queue_rate_ != rate) {
                    // The first samples, or a named pipe's new writer at another rate.
                    queue_ = std::make_shared<CaptureQueue>(rate, rate / bursts_per_second,
                                                            card_burst_s());
                    queue_rate_ = rate;
                    if (card_rate_) queue_->start(card_rate_);
                }
                queue = queue_;
            }
            queue->push(floats.data(), floats.size());
            since_poke += c.samples;
            if (since_poke >= std::size_t(rate / pokes_per_second)) {
                since_poke = 0;
                machine::poke_machine();
            }
        }
        stream_over_ = true;
    }

    std::unique_ptr<SampleStream> stream_;
    std::mutex mutex_; // queue_, queue_rate_, card_rate_
    std::shared_ptr<CaptureQueue> queue_;
    int queue_rate_ = 0, card_rate_ = 0;
    std::atomic<bool> stream_over_{false}; // the reader has seen the end
    std::atomic<bool> capturing_{false};   // between the card's start and stop
    // The card's thread only:
    std::uint64_t underruns_ = 0, overruns_ = 0;
    std::chrono::steady_clock::time_point overrun_traced_;
    bool stalled_ = false, stall_reported_ = false;
    std::atomic<bool> ended_{false}; // asked from the system's thread too
    std::thread reader_; // last: starts when everything above is ready
};

} // namespace

std::unique_ptr<CaptureSource> paced_capture(std::unique_ptr<SampleStream> stream) {
    return std::make_unique<PacedCapture>(std::move(stream));
}

} // namespace host
