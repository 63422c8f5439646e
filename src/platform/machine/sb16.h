// The Sound Blaster 16: its DSP (reset, version, rate, 16-bit auto-initialised input and
// output in blocks, pause, continue, end of auto-init), its mixer (levels, the interrupt and
// DMA setup registers, the interrupt status) and its converters, fed by a capture source
// and feeding a playback sink at the programmed rate.
//
// Timing runs only through the clock: a transfer schedules the end of each block; at that
// event the block's samples move through the DMA channel and the card raises its line. In
// virtual time this happens only while the system waits, block by block; in real time the
// clock's device thread runs the events at the programmed rate.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/machine/audio_ports.h"
#include "platform/machine/clock.h"
#include "platform/machine/iobus.h"

namespace machine {

class Machine;

class Sb16 : public PortDevice {
  public:
    struct Config {
        bool present = true;       // false: the PC has no card
        std::uint16_t base = 0x220;
        int irq = 5;               // 2, 5, 7, 10; 0 = none
        int dma = 1;               // 0, 1, 3; -1 = none
        int hdma = 5;              // 5, 6, 7; -1 = none
        int dsp_major = 4, dsp_minor = 5;
    };

    Sb16(const Config &config, Machine &machine, std::unique_ptr<CaptureSource> capture,
         std::unique_ptr<PlaybackSink> playback);
    ~Sb16() override;
    void attach();

    std::uint8_t read_port(std::uint16_t port) override;
    void write_port(std::uint16_t port, std::uint8_t value) override;

    const Config config;

    // The rx source is used up (a file that has ended).
    bool capture_ended() const;

    // The converters as another thread sees them: capture or playback runs (started and
    // not paused). Each is one atomic load.
    bool capturing() const { return capturing_.load(std::memory_order_relaxed); }
    bool playing() const { return playing_.load(std::memory_order_relaxed); }
    // The programmed rate of the capture that runs, or ran last; 0 before the first.
    int capture_rate() const { return capture_rate_.load(std::memory_order_relaxed); }

    // The system waits again (each hlt): capture halves finished since its last wait,
    // other than the one it waited for and the newest, were overwritten before it came
    // back ("lost halves").
    void system_waits();
    std::uint64_t lost_halves() const { return lost_halves_.load(); }

    // At exit: the transfer running ends here, with what was played so far, and the
    // playback sink is finished.
    void shut_down();

    // Mixer registers the card gives a meaning to.
    enum : std::uint8_t {
        mix_reset = 0x00,
        mix_master_left = 0x30,
        mix_master_right = 0x31,
        mix_voice_left = 0x32,
        mix_voice_right = 0x33,
        mix_mic = 0x3A,
        mix_agc = 0x43,
        mix_irq_setup = 0x80,
        mix_dma_setup = 0x81,
        mix_irq_status = 0x82,
    };
    static constexpr std::uint8_t status_8bit = 0x01, status_16bit = 0x02;

    std::array<std::uint8_t, 256> mixer{}; // plain register file
    int sample_rate = 11025;

  private:
    enum class Direction { none, input, output };
    struct Transfer {
        Direction direction = Direction::none;
        bool autoinit = false;
        bool last_block = false; // 0xD9: stop at the end of this block
        bool paused = false;
        bool is_signed = true;
        int rate = 0;
        std::uint32_t block = 0;      // samples per block
        std::uint32_t position = 0;   // samples of the current block already done
        nanoseconds_t block_start = 0; // machine time of position 0 of the current block
        nanoseconds_t origin = 0;      // block starts are counted from here, so they never drift
        std::uint64_t origin_samples = 0, total = 0; // samples done at origin, at block start
        Clock::EventId event = 0;
        bool event_pending = false;
        std::vector<std::int16_t> samples; // output: the block as read; input: scratch
    };

    void power_on_mixer();
    void reset_dsp();
    void command_byte(std::uint8_t value);
    void run_command();
    void answer(std::uint8_t byte) { read_queue_.push_back(byte); }

    void start_transfer(Direction direction, bool autoinit, std::uint8_t mode, std::uint16_t len);
    void begin_block();
    void schedule_block_end();
    void block_end();
    void count_block();
    void advance_to(nanoseconds_t now);
    void move_samples(std::uint32_t n);
    void pause();
    void resume();
    void start_converter();
    void start_streaming();
    void stream(std::uint64_t generation);
    void stop_transfer();
    nanoseconds_t sample_time(std::uint64_t samples) const;

    void interrupt(std::uint8_t status_bit);
    void acknowledge(std::uint8_t status_bit);
    int line() const;
    int channel16() const;

    double level_gain(std::uint8_t reg);
    double output_gain();
    double input_gain();
    void capture_block(std::int16_t *samples, std::uint32_t n);

    Machine &machine_;
    std::unique_ptr<CaptureSource> capture_;
    std::unique_ptr<PlaybackSink> playback_;

    bool reset_high_ = false;
    std::deque<std::uint8_t> read_queue_;
    std::uint8_t last_read_ = 0xAA;
    std::uint8_t command_ = 0;
    std::vector<std::uint8_t> args_;
    std::size_t args_wanted_ = 0;
    bool in_command_ = false;
    std::uint8_t mixer_index_ = 0;
    std::uint8_t irq_status_ = 0;
    std::uint8_t test_register_ = 0;
    bool speaker_ = false;
    Transfer t_;
    std::vector<std::uint8_t> bytes_; // a block as the DMA channel moves it

    // The gain of each of the 32 levels, once asked for (bit n of gains_known_: level n).
    std::array<double, 32> level_gains_{};
    std::uint32_t gains_known_ = 0;

    // Automatic gain control of the capture input (see capture_block).
    float agc_envelope_ = 0;
    float agc_attack_ = 0, agc_release_ = 0;

    std::atomic<int> blocks_since_wait_{0};
    std::atomic<std::uint64_t> lost_halves_{0};
    std::uint64_t stream_generation_ = 0; // a streaming chain runs while it holds its number
    std::atomic<bool> capturing_{false};
    std::atomic<bool> playing_{false};
    std::atomic<int> capture_rate_{0};
};

} // namespace machine
