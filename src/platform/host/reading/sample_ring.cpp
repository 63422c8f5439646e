#include "platform/host/reading/sample_ring.h"

#include <chrono>
#include <limits>
#include <thread>

namespace host::reading {

namespace {

// A word below every sample's value begins a control entry; the words after it are its own.
constexpr std::int32_t start_word = std::numeric_limits<std::int32_t>::min();    // rate, time
constexpr std::int32_t stop_word = std::numeric_limits<std::int32_t>::min() + 1; // nothing
constexpr std::int32_t gap_word = std::numeric_limits<std::int32_t>::min() + 2;  // count
constexpr std::size_t gap_words = 3, start_words = 4;
// Beyond the samples' capacity, so that a capture's start, stop and a gap find room.
constexpr std::size_t reserve = 64;

std::size_t power_of_two_above(std::size_t n) {
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

} // namespace

SampleRing::SampleRing(std::size_t capacity)
    : words_(power_of_two_above(capacity + reserve)), mask_(words_.size() - 1),
      capacity_(capacity) {}

std::size_t SampleRing::room() const {
    return words_.size() - (put_ - tail_.load(std::memory_order_acquire));
}

void SampleRing::put(std::int32_t word) {
    words_[put_++ & mask_] = word;
}

void SampleRing::put_wide(std::int64_t value) {
    put(std::int32_t(std::uint32_t(std::uint64_t(value))));
    put(std::int32_t(std::uint32_t(std::uint64_t(value) >> 32)));
}

// A start or stop waits for the reader only when starts and stops have come faster than it
// takes them, past the reserve; and not for ever.
bool SampleRing::wait_for_room(std::size_t words) {
    for (int tries = 0; room() < words; tries++) {
        if (tries == 1000) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SampleRing::start(int rate_hz, std::int64_t utc_ns) {
    dropped_ = 0; // a gap at the end of the last capture ended with it
    if (!wait_for_room(start_words)) return;
    put(start_word);
    put(rate_hz);
    put_wide(utc_ns);
    head_.store(put_, std::memory_order_release);
}

void SampleRing::stop() {
    std::size_t need = 1 + (dropped_ ? gap_words : 0);
    if (!wait_for_room(need)) return;
    if (dropped_) {
        put(gap_word);
        put_wide(dropped_);
        dropped_ = 0;
    }
    put(stop_word);
    head_.store(put_, std::memory_order_release);
}

void SampleRing::samples(const std::int16_t *samples, std::size_t n) {
    std::size_t need = n + (dropped_ ? gap_words : 0);
    if (room() < need + (words_.size() - capacity_)) {
        dropped_ += std::int64_t(n);
        return;
    }
    if (dropped_) {
        put(gap_word);
        put_wide(dropped_);
        dropped_ = 0;
    }
    for (std::size_t i = 0; i < n; i++)
        put(samples[i]);
    head_.store(put_, std::memory_order_release);
}

void SampleRing::drain(Handler &handler) {
    std::size_t head = head_.load(std::memory_order_acquire);
    std::size_t tail = tail_.load(std::memory_order_relaxed);
    auto word = [&](std::size_t i) { return words_[i & mask_]; };
    auto wide = [&](std::size_t i) {
        return std::int64_t(std::uint64_t(std::uint32_t(word(i))) |
                            std::uint64_t(std::uint32_t(word(i + 1))) << 32);
    };
    std::int16_t block[1024];
    std::size_t in_block = 0;
    auto flush = [&] {
        if (in_block) handler.read(block, in_block);
        in_block = 0;
    };
    while (tail != head) {
        std::int32_t w = word(tail);
        if (w >= std::numeric_limits<std::int16_t>::min()) {
            block[in_block++] = std::int16_t(w);
            tail++;
            if (in_block == std::size(block)) flush();
            continue;
        }
        flush();
        if (w == start_word) {
            handler.started(word(tail + 1), wide(tail + 2));
            tail += start_words;
        } else if (w == gap_word) {
            handler.lost(wide(tail + 1));
            tail += gap_words;
        } else {
            handler.stopped();
            tail += 1;
        }
    }
    flush();
    tail_.store(tail, std::memory_order_release);
}

} // namespace host::reading
