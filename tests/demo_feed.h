// A station fed through a FIFO by the test: ten minutes of the demo's signal as the card
// takes it in (5000 Hz, made once per test binary), and a writer that gives a FIFO samples
// as fast as the station takes them.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/host/run/demo_station.h"
#include "receive_support.h"
#include "support.h"

namespace testing_support {

inline const std::vector<std::int16_t> &demo_signal() {
    static const std::vector<std::int16_t> samples = [] {
        std::string dir = temp_dir();
        write_file(dir + "/DEFAULT.TXT", host::demo_station_settings());
        RunResult run = run_script(dir, "line 2\nwait rx-end\nkey Esc\nwait text\nline 7\n",
                                   {"--rx", "demo", "--record", "demo.wav"});
        EXPECT_EQ(run.status, 0) << run.err;
        receive_support::Sound sound = receive_support::read_sound(dir + "/demo.wav");
        EXPECT_EQ(sound.rate, 5000);
        return sound.samples;
    }();
    return samples;
}

// Writes the samples (raw, native 16-bit) to the FIFO's writing end fd, waiting for room
// as the station reads; false when it stopped reading for a minute.
inline bool feed_fifo(int fd, const std::vector<std::int16_t> &samples) {
    const char *bytes = reinterpret_cast<const char *>(samples.data());
    std::size_t size = samples.size() * 2, at = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (at < size && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        ssize_t n = write(fd, bytes + at, std::min<std::size_t>(size - at, 1 << 16));
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) at += std::size_t(n);
    }
    return at == size;
}

} // namespace testing_support
