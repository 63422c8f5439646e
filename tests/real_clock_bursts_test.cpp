// The real clock in bursts: the system's own receive code sees the card exactly as on the
// virtual clock (the same port accesses in the same order, the same samples), and keys
// the host pushes while the card captures in bursts arrive in order and soon.
// On the wall clock: in the serial group.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <sndfile.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/audio/card_setup.h"
#include "platform/machine/sb16.h"
#include "sound_rig.h"
#include "support.h"

namespace {

using machine::Clock;
using steady = std::chrono::steady_clock;

constexpr int rate = 5000;

// Sample k is k % 32767 + 1: every sample the system takes says where it came from.
std::string numbered_wav(double seconds) {
    std::string path = testing_support::temp_dir() + "/numbered.wav";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<short> s(std::size_t(seconds * rate));
    for (std::size_t k = 0; k < s.size(); ++k)
        s[k] = short(sound_rig::sample_number(k));
    sf_write_short(f, s.data(), sf_count_t(s.size()));
    sf_close(f);
    return path;
}

struct Received {
    std::vector<sound_rig::Access> card; // the system's and its routine's, at the card's ports
    std::vector<int> samples;
    std::uint64_t lost = 0;
};

// The receive path as the receive screens run it: start, take `count` samples, stop.
Received receive(Clock::Kind kind, const std::string &wav, int count) {
    machine::Machine &m = testing_support::fresh_machine(kind);
    std::string error;
    auto capture = host::open_capture(wav, "", kind == Clock::Kind::virtual_time, error);
    EXPECT_TRUE(capture) << error;
    m.card =
        std::make_unique<machine::Sb16>(machine::Sb16::Config{}, m, std::move(capture), nullptr);
    m.card->attach();
    sound_rig::reset_driver();
    Received got;
    std::mutex mutex; // the device thread may run a routine on a busy machine
    m.bus.set_recorder([&](bool w, std::uint16_t port, std::uint8_t value) {
        if (port < 0x220 || port > 0x22F) return;
        std::lock_guard lock(mutex);
        got.card.push_back({w, port, value});
    });
    m.clock.start();
    sound_rig::buffer_at(m, 0x2A000);
    basesamplerate = rate;
    initdsp_rx();
    for (int i = 0; i < count; ++i)
        got.samples.push_back(getdat());
    setrxdn();
    m.clock.stop();
    m.bus.set_recorder(nullptr);
    got.lost = m.card->lost_halves();
    return got;
}

TEST(RealClockBursts, TheSystemSeesTheCardAsOnTheVirtualClock) {
    std::string wav = numbered_wav(4);
    const int count = int(2.5 * rate);
    Received per_half = receive(Clock::Kind::virtual_time, wav, count);
    Received bursts = receive(Clock::Kind::real, wav, count);
    EXPECT_EQ(bursts.lost, 0u);
    ASSERT_EQ(bursts.samples.size(), per_half.samples.size());
    for (std::size_t i = 0; i < per_half.samples.size(); ++i)
        ASSERT_EQ(bursts.samples[i], per_half.samples[i]) << "sample " << i;
    ASSERT_GT(per_half.card.size(), 100u);
    ASSERT_EQ(bursts.card.size(), per_half.card.size());
    for (std::size_t i = 0; i < per_half.card.size(); ++i) {
        const sound_rig::Access &a = per_half.card[i], &b = bursts.card[i];
        ASSERT_TRUE(a == b) << "access " << i << ": " << (b.write ? "write " : "read ") << std::hex
                            << b.port << " = " << int(b.value) << ", on the virtual clock "
                            << (a.write ? "write " : "read ") << a.port << " = " << int(a.value);
    }
}

// Keys pushed from another thread, as the window and the page push them, while the system
// takes the card's halves between halts: none lost, none reordered, each soon after its push.
TEST(RealClockBursts, KeysPushedDuringBurstsArriveInOrderAndSoon) {
    std::string wav = numbered_wav(4);
    machine::Machine &m = testing_support::fresh_machine(Clock::Kind::real);
    std::string error;
    m.card = std::make_unique<machine::Sb16>(machine::Sb16::Config{}, m,
                                             host::open_capture(wav, "", false, error), nullptr);
    m.card->attach();
    sound_rig::reset_driver();
    m.clock.start();
    sound_rig::buffer_at(m, 0x2A000);
    basesamplerate = rate;
    initdsp_rx();

    constexpr int keys = 60;
    std::vector<steady::time_point> pushed(keys), seen(keys);
    std::vector<std::uint16_t> order;
    std::thread host([&] {
        // Some alone, some in a quick run of three, at times that fall anywhere in a burst.
        for (int k = 0; k < keys; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(k % 3 == 0 ? 7 + k % 29 : 0));
            pushed[std::size_t(k)] = steady::now();
            m.push_host_key(std::uint16_t(0x1E00 + k));
        }
    });
    auto give_up = steady::now() + std::chrono::seconds(20);
    while (order.size() < std::size_t(keys) && steady::now() < give_up) {
        getdat();
        std::uint16_t code;
        while (m.poll_key(code)) {
            m.wait_key();
            std::size_t k = order.size();
            order.push_back(code);
            if (k < seen.size()) seen[k] = steady::now();
        }
    }
    host.join();
    setrxdn();
    m.clock.stop();

    ASSERT_EQ(order.size(), std::size_t(keys));
    std::vector<double> late_ms;
    for (int k = 0; k < keys; ++k) {
        EXPECT_EQ(order[std::size_t(k)], 0x1E00 + k) << "key " << k;
        late_ms.push_back(
            std::chrono::duration<double, std::milli>(seen[std::size_t(k)] - pushed[std::size_t(k)])
                .count());
    }
    std::sort(late_ms.begin(), late_ms.end());
    // A key ends the halt as the keyboard's interrupt would: the typical key is seen at
    // once, and even a loaded host's worst well within a fifth of a second.
    EXPECT_LT(late_ms[late_ms.size() / 2], 50.0);
    EXPECT_LT(late_ms.back(), 250.0);
}

} // namespace
