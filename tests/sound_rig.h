// A virtual PC with a sound card for the driver's tests: a capture input whose k-th sample
// is a known function of k, a playback output that keeps every sample, the DMA buffer
// placed where a test wants it, and a log of every port access.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/machine/dma8237.h"
#include "platform/machine/sb16.h"
#include "shell/settings.h"
#include "sound/sb16.h"
#include "support.h"

namespace sound_rig {

class KnownSource : public host::CaptureSource {
  public:
    explicit KnownSource(std::function<std::int16_t(std::uint64_t)> f) : f_(std::move(f)) {}
    void start(int rate) override { rates.push_back(rate); }
    void stop() override { ++stops; }
    void read(std::int16_t *out, std::size_t n) override {
        for (std::size_t i = 0; i < n; ++i) out[i] = f_(next++);
    }
    bool ended() const override { return false; }
    std::uint64_t next = 0; // index of the next sample the card takes
    std::vector<int> rates;
    int stops = 0;

  private:
    std::function<std::int16_t(std::uint64_t)> f_;
};

class KeptOutput : public host::PlaybackSink {
  public:
    void start(int rate) override { rates.push_back(rate); }
    void stop() override {}
    void write(const std::int16_t *s, std::size_t n) override { samples.insert(samples.end(), s, s + n); }
    void finish() override { finished = true; }
    std::vector<std::int16_t> samples;
    std::vector<int> rates;
    bool finished = false;
};

// Sample k of the default input: distinct for the first 32767 samples, never zero.
inline std::int16_t sample_number(std::uint64_t k) { return std::int16_t(k % 32767 + 1); }

struct Access {
    bool write;
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const Access &) const = default;
};

// Puts the driver's process-wide state back to what a program starts with.
inline void reset_driver() {
    sbrelease();
    iobase = 0;
    irq = 0;
    dma = dma16 = 0;
    physical = 0;
    data = nullptr;
    ip = nullptr;
    recbuf = 0;
    bcount = 0;
    boff = 0;
    swapcount = 0;
    swapmon = 0;
    decim = 1;
    basesamplerate = 5000;
}

// The DMA buffer at a chosen physical address (as start-up would have it: zeroed).
inline void buffer_at(machine::Machine &m, std::uint32_t physical_address) {
    m.memory.set_heap_start(physical_address - 16); // one header paragraph first
    data = (unsigned char *)farmalloc(dmabufsize);
    ip = (std::int16_t *)data;
    std::memset(data, 0, dmabufsize);
}

struct Rig {
    machine::Machine &m;
    KnownSource *input = nullptr;
    KeptOutput *output = nullptr;
    std::vector<Access> log;

    explicit Rig(machine::Sb16::Config config = {},
                 std::unique_ptr<host::CaptureSource> capture = nullptr,
                 std::unique_ptr<host::PlaybackSink> playback = nullptr)
        : m(testing_support::fresh_machine()) {
        if (!capture) {
            auto s = std::make_unique<KnownSource>(sample_number);
            input = s.get();
            capture = std::move(s);
        }
        if (!playback) {
            auto k = std::make_unique<KeptOutput>();
            output = k.get();
            playback = std::move(k);
        }
        if (config.present) {
            m.card = std::make_unique<machine::Sb16>(config, m, std::move(capture),
                                                     std::move(playback));
            m.card->attach();
        }
        reset_driver();
    }

    void buffer_at(std::uint32_t physical_address) { sound_rig::buffer_at(m, physical_address); }

    void record() {
        log.clear();
        m.bus.set_recorder([this](bool w, std::uint16_t p, std::uint8_t v) {
            log.push_back({w, p, v});
        });
    }

    std::vector<std::uint8_t> written_to(std::uint16_t port) const {
        std::vector<std::uint8_t> v;
        for (const Access &a : log)
            if (a.write && a.port == port) v.push_back(a.value);
        return v;
    }
    int reads_of(std::uint16_t port) const {
        int n = 0;
        for (const Access &a : log) n += !a.write && a.port == port;
        return n;
    }
    bool touched(std::uint16_t first, std::uint16_t last) const {
        for (const Access &a : log)
            if (a.port >= first && a.port <= last) return true;
        return false;
    }

    machine::nanoseconds_t now() const { return m.clock.now(); }
};

// Time of `samples` samples at `rate`, as the card counts it.
inline machine::nanoseconds_t samples_ns(std::uint64_t samples, int rate) {
    return machine::nanoseconds_t(samples * machine::ns_per_second / std::uint64_t(rate));
}

// What the text screen shows, non-blank rows only, for a death test to print at exit.
inline std::string screen_text() {
    const machine::Vga &vga = machine::pc().vga;
    std::string all;
    for (int r = 0; r < machine::Vga::text_rows; ++r) {
        std::string row;
        for (int c = 0; c < machine::Vga::text_columns; ++c)
            row += char(vga.cells[std::size_t(r * machine::Vga::text_columns + c)] & 0xFF);
        while (!row.empty() && (row.back() == ' ' || row.back() == '\0')) row.pop_back();
        if (!row.empty()) all += row + "\n";
    }
    return all;
}

// For EXPECT_EXIT: the screen's text goes to stderr when the child exits, so the matcher
// sees exactly the driver's messages.
inline void show_screen_at_exit() {
    std::atexit([] { std::fputs(screen_text().c_str(), stderr); });
}

} // namespace sound_rig
