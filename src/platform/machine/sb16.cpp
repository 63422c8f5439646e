#include "platform/machine/sb16.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/machine/dma8237.h"
#include "platform/machine/events.h"
#include "platform/machine/machine.h"

namespace machine {

namespace {
// Port offsets from the base.
enum : std::uint16_t {
    port_fm_status = 0x0, // OPL status: no timer flags, so never 0xFF
    port_fm_status2 = 0x2,
    port_mixer_index = 0x4,
    port_mixer_data = 0x5,
    port_reset = 0x6,
    port_fm_status3 = 0x8,
    port_read_data = 0xA,
    port_write = 0xC,
    port_read_status = 0xE,
    port_ack16 = 0xF,
};
constexpr std::uint16_t port_count = 16;

constexpr std::uint8_t dsp_ready_byte = 0xAA;
constexpr std::uint8_t status_bit7 = 0x80;
constexpr std::uint8_t idle_status = 0x7F; // bit 7 clear: ready / nothing to read

// DSP commands.
enum : std::uint8_t {
    cmd_direct_8bit = 0x10,
    cmd_time_constant = 0x40,
    cmd_output_rate = 0x41,
    cmd_input_rate = 0x42,
    cmd_block_size = 0x48,
    cmd_pause_8bit = 0xD0,
    cmd_speaker_on = 0xD1,
    cmd_speaker_off = 0xD3,
    cmd_continue_8bit = 0xD4,
    cmd_pause_16bit = 0xD5,
    cmd_continue_16bit = 0xD6,
    cmd_speaker_status = 0xD8,
    cmd_exit_auto_16bit = 0xD9,
    cmd_exit_auto_8bit = 0xDA,
    cmd_identify = 0xE0,
    cmd_version = 0xE1,
    cmd_write_test = 0xE4,
    cmd_read_test = 0xE8,
    cmd_force_irq_8bit = 0xF2,
    cmd_force_irq_16bit = 0xF3,
};
constexpr std::uint8_t cmd_16bit_first = 0xB0, cmd_16bit_last = 0xBF;
constexpr std::uint8_t cmd_8bit_first = 0xC0, cmd_8bit_last = 0xCF;
constexpr std::uint8_t cmd16_input = 0x08, cmd16_autoinit = 0x04;
constexpr std::uint8_t mode_signed = 0x10;

constexpr int min_rate = 5000, max_rate = 45000; // what a 4.xx DSP accepts

// Mixer power-on values. Master, voice and microphone at full level (0 dB) and the
// microphone's automatic gain control off, so that a capture hands the input through
// unchanged and the levels the system writes at start-up are the only attenuation.
constexpr std::uint8_t power_on_level = 0xF8;
constexpr std::uint8_t agc_off = 0x01;
constexpr int level_shift = 3, full_level = 31;
constexpr double db_per_step = 2.0;

// Interrupt and DMA setup registers: line bits 3-0 (2, 5, 7, 10); DMA bits 0, 1, 3 (8-bit
// channels 0, 1, 3) and 5, 6, 7 (16-bit channels 5, 6, 7). Bits 7-4 of 0x80 read as ones.
constexpr std::uint8_t irq_setup_fixed_bits = 0xF0;

std::uint8_t irq_bit(int irq) {
    switch (irq) {
    case 2: return 0x01;
    case 5: return 0x02;
    case 7: return 0x04;
    case 10: return 0x08;
    }
    return 0;
}

std::uint8_t dma_bit(int channel) {
    switch (channel) {
    case 0: return 0x01;
    case 1: return 0x02;
    case 3: return 0x08;
    case 5: return 0x20;
    case 6: return 0x40;
    case 7: return 0x80;
    }
    return 0;
}

bool one_bit(unsigned v) { return v && !(v & (v - 1)); }

std::size_t argument_count(std::uint8_t cmd) {
    if (cmd >= cmd_16bit_first && cmd <= cmd_8bit_last) return 3;
    switch (cmd) {
    case cmd_direct_8bit:
    case cmd_time_constant:
    case cmd_identify:
    case cmd_write_test:
    case 0x38: // MIDI write
    case 0xE2: // DMA identification
        return 1;
    case cmd_output_rate:
    case cmd_input_rate:
    case cmd_block_size:
    case 0x14: case 0x16: case 0x17: case 0x24: // 8-bit single-cycle transfers
    case 0x74: case 0x75: case 0x76: case 0x77: // ADPCM transfers
    case 0x80:                                  // silence block
        return 2;
    }
    return 0;
}

// Automatic gain control of the capture input: a peak follower with a 5 ms attack and a
// 500 ms release tracks |x|, and the gain brings that envelope to a target of 8192
// (-12 dB of full scale), at most +20 dB (x10) for quiet input and never below x0.1:
//   env += (|x| - env) * (|x| > env ? attack : release),  coefficient = 1 - exp(-1 / (tau * rate))
//   gain = clamp(8192 / env, 0.1, 10)
constexpr float agc_target = 8192.0f;
constexpr float agc_max_gain = 10.0f, agc_min_gain = 0.1f;
constexpr double agc_attack_s = 0.005, agc_release_s = 0.5;

// Rounded half away from zero, as std::lround rounds, then clipped to 16 bits; without the
// library call, since it runs for every sample a level or the gain control changes. Beyond
// +-65536 (and for what is no number, as lround's out-of-range value would) only the clip
// matters.
std::int16_t saturate(double v) {
    if (!(v > -65536.0)) return -32768;
    if (!(v < 65536.0)) return 32767;
    auto r = long(v);            // toward zero, exact
    double rest = v - double(r); // the fraction, exact
    if (rest >= 0.5)
        ++r;
    else if (rest <= -0.5)
        --r;
    return std::int16_t(std::clamp(r, -32768L, 32767L));
}

// A block of 16-bit samples as the DMA channel moves them: little-endian words, the sign
// bit flipped for an unsigned transfer. On a little-endian host the signed layout is the
// samples' own.
constexpr bool host_little_endian = std::endian::native == std::endian::little;
} // namespace

Sb16::Sb16(const Config &c, Machine &machine, std::unique_ptr<CaptureSource> capture,
           std::unique_ptr<PlaybackSink> playback)
    : config(c), machine_(machine), capture_(std::move(capture)), playback_(std::move(playback)) {
    power_on_mixer();
    mixer[mix_irq_setup] = irq_bit(config.irq);
    mixer[mix_dma_setup] = std::uint8_t(dma_bit(config.dma) | dma_bit(config.hdma));
}

Sb16::~Sb16() = default;

void Sb16::attach() { machine_.bus.map(config.base, port_count, this); }

void Sb16::power_on_mixer() {
    for (std::uint8_t r : {mix_master_left, mix_master_right, mix_voice_left, mix_voice_right,
                           mix_mic})
        mixer[r] = power_on_level;
    mixer[mix_agc] = agc_off;
}

bool Sb16::capture_ended() const { return capture_ && capture_->ended(); }

int Sb16::line() const {
    switch (mixer[mix_irq_setup] & 0x0F) {
    case 0x01: return 2;
    case 0x02: return 5;
    case 0x04: return 7;
    case 0x08: return 10;
    }
    return 0; // none, or several: the card drives no line
}

// 16-bit transfers use the high DMA channel, or the 8-bit one when no high channel is set.
int Sb16::channel16() const {
    std::uint8_t v = mixer[mix_dma_setup];
    unsigned high = v & 0xE0, low = v & 0x0B;
    if (one_bit(high)) return high == 0x20 ? 5 : high == 0x40 ? 6 : 7;
    if (high == 0 && one_bit(low)) return low == 0x01 ? 0 : low == 0x02 ? 1 : 3;
    return -1;
}

// ---- ports

std::uint8_t Sb16::read_port(std::uint16_t port) {
    switch (port - config.base) {
    case port_fm_status:
    case port_fm_status2:
    case port_fm_status3: return 0x00;
    case port_mixer_index: return mixer_index_;
    case port_mixer_data:
        switch (mixer_index_) {
        case mix_irq_setup: return irq_setup_fixed_bits | (mixer[mix_irq_setup] & 0x0F);
        case mix_irq_status: return irq_status_;
        }
        return mixer[mixer_index_];
    case port_read_data:
        if (!read_queue_.empty()) {
            last_read_ = read_queue_.front();
            read_queue_.pop_front();
        }
        return last_read_;
    case port_write: return idle_status; // always ready for a byte
    case port_read_status: {
        std::uint8_t status = read_queue_.empty() ? idle_status : (status_bit7 | idle_status);
        acknowledge(status_8bit);
        return status;
    }
    case port_ack16: acknowledge(status_16bit); return 0xFF;
    }
    return 0xFF;
}

void Sb16::write_port(std::uint16_t port, std::uint8_t value) {
    switch (port - config.base) {
    case port_mixer_index: mixer_index_ = value; break;
    case port_mixer_data:
        switch (mixer_index_) {
        case mix_reset: power_on_mixer(); break;
        case mix_irq_status: break; // read only
        case mix_irq_setup: mixer[mix_irq_setup] = value & 0x0F; break;
        default: mixer[mixer_index_] = value; break;
        }
        break;
    case port_reset:
        if (value & 1) {
            reset_high_ = true;
            reset_dsp();
        } else if (reset_high_) {
            reset_high_ = false;
            answer(dsp_ready_byte);
        }
        break;
    case port_write: command_byte(value); break;
    }
}

// ---- DSP

void Sb16::reset_dsp() {
    stop_transfer();
    read_queue_.clear();
    in_command_ = false;
    args_.clear();
    acknowledge(status_8bit | status_16bit);
    speaker_ = false;
}

void Sb16::command_byte(std::uint8_t value) {
    if (!in_command_) {
        command_ = value;
        args_.clear();
        args_wanted_ = argument_count(value);
        in_command_ = true;
    } else {
        args_.push_back(value);
    }
    if (args_.size() >= args_wanted_) {
        in_command_ = false;
        run_command();
    }
}

void Sb16::run_command() {
    std::uint8_t c = command_;
    if (c >= cmd_16bit_first && c <= cmd_16bit_last) {
        start_transfer(c & cmd16_input ? Direction::input : Direction::output, c & cmd16_autoinit,
                       args_[0], std::uint16_t(args_[1] | (args_[2] << 8)));
        return;
    }
    switch (c) {
    case cmd_time_constant:
        sample_rate = std::clamp(1000000 / (256 - args_[0]), min_rate, max_rate);
        break;
    case cmd_output_rate:
    case cmd_input_rate:
        sample_rate = std::clamp((args_[0] << 8) | args_[1], min_rate, max_rate);
        break;
    case cmd_pause_16bit: pause(); break;
    case cmd_continue_16bit: resume(); break;
    case cmd_exit_auto_16bit: t_.last_block = true; break;
    case cmd_speaker_on: speaker_ = true; break;
    case cmd_speaker_off: speaker_ = false; break;
    case cmd_speaker_status: answer(speaker_ ? 0xFF : 0x00); break;
    case cmd_identify: answer(std::uint8_t(~args_[0])); break;
    case cmd_version:
        answer(std::uint8_t(config.dsp_major));
        answer(std::uint8_t(config.dsp_minor));
        break;
    case cmd_write_test: test_register_ = args_[0]; break;
    case cmd_read_test: answer(test_register_); break;
    case cmd_force_irq_8bit: interrupt(status_8bit); break;
    case cmd_force_irq_16bit: interrupt(status_16bit); break;
    default: break; // 8-bit transfers, MIDI and the rest: not part of this card's model
    }
}

// ---- interrupts

void Sb16::interrupt(std::uint8_t bit) {
    bool was_high = irq_status_ & (status_8bit | status_16bit);
    irq_status_ |= bit;
    int l = line();
    if (!was_high && l) machine_.pic.raise(l);
}

void Sb16::acknowledge(std::uint8_t bits) {
    bool was_high = irq_status_ & (status_8bit | status_16bit);
    irq_status_ &= std::uint8_t(~bits);
    int l = line();
    if (was_high && !(irq_status_ & (status_8bit | status_16bit)) && l) machine_.pic.lower(l);
}

// ---- transfers

nanoseconds_t Sb16::sample_time(std::uint64_t samples) const {
    auto rate = std::uint64_t(t_.rate);
    return nanoseconds_t(samples / rate * ns_per_second + samples % rate * ns_per_second / rate);
}

void Sb16::start_transfer(Direction direction, bool autoinit, std::uint8_t mode,
                          std::uint16_t len) {
    stop_transfer();
    t_ = Transfer{};
    t_.direction = direction;
    t_.autoinit = autoinit;
    t_.is_signed = mode & mode_signed;
    t_.rate = sample_rate;
    t_.block = std::uint32_t(len) + 1;
    t_.block_start = t_.origin = machine_.clock.now();
    double rate = t_.rate;
    agc_attack_ = float(1.0 - std::exp(-1.0 / (agc_attack_s * rate)));
    agc_release_ = float(1.0 - std::exp(-1.0 / (agc_release_s * rate)));
    start_converter();
    begin_block();
    schedule_block_end();
    start_streaming();
}

// Output reads the whole block through DMA as it begins (the DSP's FIFO runs ahead of the
// converter); input is written to memory as it is converted.
void Sb16::begin_block() {
    t_.position = 0;
    t_.samples.resize(t_.block);
    if (t_.direction != Direction::output) return;
    std::int16_t *s = t_.samples.data();
    const std::size_t nbytes = std::size_t(t_.block) * 2;
    int ch = channel16();
    if constexpr (host_little_endian) {
        std::fill(s, s + t_.block, 0); // silence where DMA gives nothing
        if (ch >= 0) machine_.dma->transfer(ch, reinterpret_cast<std::uint8_t *>(s), nbytes);
        if (!t_.is_signed)
            for (std::uint32_t i = 0; i < t_.block; ++i)
                s[i] = std::int16_t(s[i] ^ 0x8000);
        return;
    }
    std::vector<std::uint8_t> &bytes = bytes_;
    bytes.assign(nbytes, 0); // silence where DMA gives nothing
    if (ch >= 0) machine_.dma->transfer(ch, bytes.data(), bytes.size());
    for (std::uint32_t i = 0; i < t_.block; ++i) {
        auto raw = std::uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (!t_.is_signed) raw ^= 0x8000;
        s[i] = std::int16_t(raw);
    }
}

void Sb16::schedule_block_end() {
    nanoseconds_t at = t_.origin + sample_time(t_.total + t_.block - t_.origin_samples);
    at = std::max(at, machine_.clock.now());
    // On the real clock a capture block's end only paces the card: a burst may take it late
    // (its samples are in the capture queue by then). Playback keeps its time.
    nanoseconds_t slack = t_.direction == Direction::input ? machine_.clock.burst() : 0;
    t_.event = machine_.clock.schedule(at, [this] { block_end(); }, slack);
    t_.event_pending = true;
}

void Sb16::block_end() {
    t_.event_pending = false;
    move_samples(t_.block - t_.position);
    t_.total += t_.block;
    t_.block_start = t_.origin + sample_time(t_.total - t_.origin_samples);
    bool input = t_.direction == Direction::input;
    interrupt(status_16bit);
    if (input) count_block();
    if (!t_.autoinit || t_.last_block) {
        stop_transfer();
        return;
    }
    begin_block();
    schedule_block_end();
}

// Moves the samples of the current block that are due by `now`.
void Sb16::advance_to(nanoseconds_t now) {
    if (t_.direction == Direction::none || t_.paused) return;
    __int128 elapsed = std::max<nanoseconds_t>(0, now - t_.block_start);
    auto due = std::uint32_t(std::min<__int128>(elapsed * t_.rate / ns_per_second, t_.block));
    if (due > t_.position) move_samples(due - t_.position);
}

void Sb16::move_samples(std::uint32_t n) {
    if (n == 0) return;
    std::int16_t *s = t_.samples.data() + t_.position;
    if (t_.direction == Direction::output) {
        double gain = output_gain();
        if (gain != 1.0)
            for (std::uint32_t i = 0; i < n; ++i) s[i] = saturate(s[i] * gain);
        if (playback_) playback_->write(s, n);
    } else {
        if (capture_)
            capture_->read(s, n);
        else
            std::fill(s, s + n, 0);
        capture_block(s, n);
        int ch = channel16();
        if (host_little_endian && t_.is_signed && ch >= 0) {
            // The samples are the block's bytes as the channel moves them.
            machine_.dma->transfer(ch, reinterpret_cast<std::uint8_t *>(s), std::size_t(n) * 2);
        } else if (ch >= 0) {
            std::vector<std::uint8_t> &bytes = bytes_;
            bytes.resize(std::size_t(n) * 2);
            if constexpr (host_little_endian) {
                std::memcpy(bytes.data(), s, bytes.size());
                if (!t_.is_signed)
                    for (std::size_t i = 1; i < bytes.size(); i += 2)
                        bytes[i] ^= 0x80;
            } else {
                for (std::uint32_t i = 0; i < n; ++i) {
                    auto raw = std::uint16_t(s[i]);
                    if (!t_.is_signed) raw ^= 0x8000;
                    bytes[2 * i] = std::uint8_t(raw);
                    bytes[2 * i + 1] = std::uint8_t(raw >> 8);
                }
            }
            machine_.dma->transfer(ch, bytes.data(), bytes.size());
        }
    }
    t_.position += n;
}

void Sb16::pause() {
    if (t_.direction == Direction::none || t_.paused) return;
    advance_to(machine_.clock.now());
    if (t_.event_pending) machine_.clock.cancel(t_.event);
    t_.event_pending = false;
    t_.paused = true;
    if (t_.direction == Direction::input) {
        event("capture-stop");
        if (capture_) capture_->stop();
        capturing_ = false;
    } else {
        event("playback-stop");
        if (playback_) playback_->stop();
        playing_ = false;
    }
}

// The transfer's converter starts: the capture source or the playback sink is told.
void Sb16::start_converter() {
    if (t_.direction == Direction::input) {
        event("capture-start", "%d", t_.rate);
        if (capture_) capture_->start(t_.rate);
        blocks_since_wait_ = 0;
        capture_rate_ = t_.rate;
        capturing_ = true;
    } else {
        event("playback-start", "%d", t_.rate);
        if (playback_) playback_->start(t_.rate);
        playing_ = true;
    }
}

// On the real clock the converter hands what it has played to the host every few
// milliseconds, rather than a whole block (0.37 s at 11025 Hz) at the block's end, so a
// host device needs only that much queued in front of it and the last sample leaves soon
// after the card stops. Virtual time moves block by block and keeps to the block ends.
constexpr nanoseconds_t stream_tick = 10 * ns_per_ms;

void Sb16::start_streaming() {
    if (machine_.clock.is_virtual() || t_.direction != Direction::output) return;
    std::uint64_t generation = ++stream_generation_;
    machine_.clock.schedule(machine_.clock.now() + stream_tick,
                            [this, generation] { stream(generation); });
}

void Sb16::stream(std::uint64_t generation) {
    if (generation != stream_generation_ || t_.direction != Direction::output || t_.paused)
        return;
    advance_to(machine_.clock.now());
    machine_.clock.schedule(machine_.clock.now() + stream_tick,
                            [this, generation] { stream(generation); });
}

void Sb16::resume() {
    if (t_.direction == Direction::none || !t_.paused) return;
    t_.paused = false;
    // The rest of the block runs from now.
    t_.origin = t_.block_start = machine_.clock.now() - sample_time(t_.position);
    t_.origin_samples = t_.total;
    start_converter();
    schedule_block_end();
    start_streaming();
}

void Sb16::stop_transfer() {
    if (t_.direction == Direction::none) return;
    if (!t_.paused) {
        advance_to(machine_.clock.now());
        if (t_.event_pending) machine_.clock.cancel(t_.event);
        if (t_.direction == Direction::input) {
            event("capture-stop");
            if (capture_) capture_->stop();
        } else {
            event("playback-stop");
            if (playback_) playback_->stop();
        }
    }
    capturing_ = false;
    playing_ = false;
    t_ = Transfer{};
}

void Sb16::shut_down() {
    stop_transfer();
    if (playback_) playback_->finish();
}

// A capture block is finished; on the virtual clock the system waits on this same thread.
void Sb16::count_block() {
    if (machine_.one_thread)
        blocks_since_wait_.store(blocks_since_wait_.load(std::memory_order_relaxed) + 1,
                                 std::memory_order_relaxed);
    else
        ++blocks_since_wait_;
}

// Of the halves finished since the system's last wait it read the first (the one it waited
// for) and goes on with the newest; any between were overwritten before it came back.
void Sb16::system_waits() {
    int blocks;
    if (machine_.one_thread) { // the card's events run on this thread: no locked exchange
        blocks = blocks_since_wait_.load(std::memory_order_relaxed);
        blocks_since_wait_.store(0, std::memory_order_relaxed);
    } else {
        blocks = blocks_since_wait_.exchange(0);
    }
    if (capturing_ && blocks > 2) lost_halves_ += std::uint64_t(blocks - 2);
}

// ---- levels

// A level register's gain, worked out the first time its level (bits 7-3) is asked for
// and kept: samples ask for it block by block.
double Sb16::level_gain(std::uint8_t reg) {
    int level = reg >> level_shift;
    if (!(gains_known_ & (1u << level))) {
        level_gains_[std::size_t(level)] =
            std::pow(10.0, (level - full_level) * db_per_step / 20.0);
        gains_known_ |= 1u << level;
    }
    return level_gains_[std::size_t(level)];
}

// The card's output is mono: each stage's gain is the mean of its left and right gains.
double Sb16::output_gain() {
    double master = (level_gain(mixer[mix_master_left]) + level_gain(mixer[mix_master_right])) / 2;
    double voice = (level_gain(mixer[mix_voice_left]) + level_gain(mixer[mix_voice_right])) / 2;
    return master * voice;
}

double Sb16::input_gain() {
    return level_gain(mixer[mix_mic]);
}

// The microphone stage over a block: the gain control (when on) follows the input sample
// by sample, then the level applies. The mixer cannot change within a block (its registers
// and the card's events share the device lock), so what it says is read once. Off and at
// full level the input goes through as it is.
void Sb16::capture_block(std::int16_t *s, std::uint32_t n) {
    const double level = input_gain();
    if (!(mixer[mix_agc] & agc_off)) {
        for (std::uint32_t i = 0; i < n; ++i) {
            double v = s[i];
            float magnitude = std::fabs(float(s[i]));
            agc_envelope_ += (magnitude - agc_envelope_) *
                             (magnitude > agc_envelope_ ? agc_attack_ : agc_release_);
            float gain = agc_envelope_ > 0 ? agc_target / agc_envelope_ : agc_max_gain;
            v *= std::clamp(gain, agc_min_gain, agc_max_gain);
            s[i] = saturate(v * level);
        }
    } else if (level != 1.0) {
        for (std::uint32_t i = 0; i < n; ++i)
            s[i] = saturate(s[i] * level);
    }
}

} // namespace machine
