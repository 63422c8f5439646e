// The capture's samples on their way from the system's thread to the transcript's on the
// real clock: a bounded ring with one writer and one reader and no lock, which also carries
// each capture's start and stop in order with the samples. A writer that finds no room drops
// the samples and leaves a gap of their count in their place, so the reader knows where the
// stream broke and by how much; the writer never waits for samples.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::reading {

class SampleRing {
  public:
    // Holds up to capacity words of samples and entries (a sample is one word, a start or
    // stop or gap a few), and room for some starts and stops beyond.
    explicit SampleRing(std::size_t capacity);

    // The writer's side.
    void start(int rate_hz, std::int64_t utc_ns); // a capture begins at this UTC time
    void stop();
    void samples(const std::int16_t *samples, std::size_t n);

    // The reader's side: what was written so far, in order.
    struct Handler {
        virtual ~Handler() = default;
        virtual void started(int rate_hz, std::int64_t utc_ns) = 0;
        virtual void stopped() = 0;
        virtual void read(const std::int16_t *samples, std::size_t n) = 0;
        virtual void lost(std::int64_t samples) = 0; // dropped here, between what came before
                                                     // and what follows
    };
    void drain(Handler &handler);

  private:
    std::size_t room() const;
    void put(std::int32_t word); // with room for it already seen
    void put_wide(std::int64_t value);
    bool wait_for_room(std::size_t words);

    std::vector<std::int32_t> words_;
    std::size_t mask_;
    std::size_t capacity_;
    std::atomic<std::size_t> head_{0}; // written, by the writer
    std::atomic<std::size_t> tail_{0}; // taken, by the reader
    std::size_t put_ = 0;              // the writer's next word, before it is published
    std::int64_t dropped_ = 0;         // the writer's samples dropped since the last gap entry
};

} // namespace host::reading
