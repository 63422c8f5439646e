/*
 * Turns the command line's texts for the card, its input and its output into a configuration and
 * two audio ends, then joins them in the machine. A spec is tested for devices and fixed words
 * first, and what matches none of them goes on to the opener for files and streams. On the virtual
 * clock, silent and dropping ends stand in for host devices. The openers hand ownership to the
 * caller, install_card takes it over, and its exit hooks finish the output.
 */
#include "platform/host/audio/card_setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/host/audio/demo_signal.h"
#include "platform/host/base/exit.h"
#include "platform/host/audio/sdl_audio.h"
#include "platform/host/base/trace.h"
#include "platform/host/audio/file_sink.h"
#include "platform/host/audio/rx_input.h"
#include "platform/machine/machine.h"

namespace host {

// rfind from position 0 can match only at the start, so this is a prefix test: device:2 is a
// device, my-device:2 is not.
bool is_device(const std::string &spec) {
    return spec == "device" || spec.rfind("device:", 0) == 0;
}

namespace {

// The prefix device: has seven characters, so device:2 gives 2, and both device and device: give
// the empty name.
std::string device_name(const std::string &spec) { return spec.size() > 7 ? spec.substr(7) : ""; }

bool parse_number(const std::string &text, long &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    // Base 0 lets 0x220 and 544 mean the same; the end pointer must reach the terminator, so 5x is
    // refused rather than read as 5.
    value = std::strtol(text.c_str(), &end, 0);
    return end && *end == '\0';
}

// "none" gives `none`; otherwise one of the allowed values.
bool parse_choice(const std::string &key, const std::string &text,
                  std::initializer_list<int> allowed, int none, int &out, std::string &error) {
    // The caller picks a number for none outside its allowed list: 0 for the IRQ, but -1 for DMA,
    // where channel 0 is a real choice.
    if (text == "none") {
        out = none;
        return true;
    }
    long v;
    if (parse_number(text, v) && std::find(allowed.begin(), allowed.end(), v) != allowed.end()) {
        out = int(v);
        return true;
    }
    std::ostringstream s;
    s << "--card: " << key << " must be";
    for (int a : allowed) s << ' ' << a << ',';
    s << " or none, not '" << text << "'";
    error = s.str();
    return false;
}

} // namespace

namespace {

class SilentCapture : public CaptureSource {
  public:
    void start(int) override {}
    void stop() override {}
    void read(std::int16_t *out, std::size_t n) override { std::fill(out, out + n, 0); }
    bool ended() const override { return false; }
};

class DroppedPlayback : public PlaybackSink {
  public:
    void start(int) override {}
    void stop() override {}
    void write(const std::int16_t *, std::size_t) override {}
    void finish() override {}
};

} // namespace

std::unique_ptr<CaptureSource> silent_capture() { return std::make_unique<SilentCapture>(); }
std::unique_ptr<PlaybackSink> dropped_playback() { return std::make_unique<DroppedPlayback>(); }

bool names_a_file(const std::string &spec) {
    return !spec.empty() && spec != "-" && spec != "demo" && !is_device(spec) && spec != "udp" &&
           spec.rfind("udp:", 0) != 0;
}

bool parse_card_spec(const std::string &text, machine::Sb16::Config &config, std::string &error) {
    // Values collect in a local that starts with the defaults and is assigned only on success, so
    // a bad item leaves the caller's config as it was. An empty text keeps the defaults, and of a
    // repeated key the last value counts.
    machine::Sb16::Config c;
    if (text == "none") {
        c.present = false;
        config = c;
        return true;
    }
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string::npos) {
            error = "--card: '" + item + "' is not KEY=VALUE (keys: base, irq, dma, hdma, dsp)";
            return false;
        }
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "base") {
            long v;
            if (!parse_number(value, v) || v < 0x200 || v > 0x3F0 || v % 0x10) {
                error = "--card: base must be a port from 0x200 to 0x3F0 on a 16-port boundary, "
                        "not '" + value + "'";
                return false;
            }
            c.base = std::uint16_t(v);
        } else if (key == "irq") {
            if (!parse_choice(key, value, {2, 5, 7, 10}, 0, c.irq, error)) return false;
        } else if (key == "dma") {
            if (!parse_choice(key, value, {0, 1, 3}, -1, c.dma, error)) return false;
        } else if (key == "hdma") {
            if (!parse_choice(key, value, {5, 6, 7}, -1, c.hdma, error)) return false;
        } else if (key == "dsp") {
            auto dot = value.find('.');
            long major, minor;
            // The missing dot is tested first, since the later tests use its position. The digit
            // test keeps signs and spaces, which strtol would accept, out of the minor part; 4.05
            // gives major 4 and minor 5.
            if (dot == std::string::npos || !parse_number(value.substr(0, dot), major) ||
                value.find_first_not_of("0123456789", dot + 1) != std::string::npos ||
                !parse_number(value.substr(dot + 1), minor) || major < 1 || major > 9 ||
                minor < 0 || minor > 99) {
                error = "--card: dsp must be a version MAJOR.MINOR such as 4.05, not '" + value +
                        "'";
                return false;
            }
            c.dsp_major = int(major);
            c.dsp_minor = int(minor);
        } else {
            error = "--card: unknown key '" + key + "' (keys: base, irq, dma, hdma, dsp)";
            return false;
        }
    }
    config = c;
    return true;
}

std::unique_ptr<CaptureSource> open_capture(const std::string &spec, const std::string &raw_rate,
                                            bool virtual_clock, std::string &error) {
    if (!raw_rate.empty() && (is_device(spec) || spec == "demo")) {
        error = "--rx-rate describes raw samples from a file, a pipe or udp, not --rx " + spec;
        return nullptr;
    }
    if (is_device(spec)) {
        if (!virtual_clock) return open_device_capture(device_name(spec), error);
        return silent_capture();
    }
    if (spec == "demo") return open_demo_capture(virtual_clock, error);
    return open_rx_input(spec, raw_rate, virtual_clock, error);
}

std::string describe_capture(const std::string &spec, bool virtual_clock) {
    if (spec == "-") return "standard input";
    if (!is_device(spec)) return spec;
    if (virtual_clock) return "device (silence: the virtual clock uses no device)";
    DeviceChoice d = choose_device(device_name(spec), true, "--rx");
    // When the text does not settle on one device, it is shown as given.
    if (d.outcome != DeviceChoice::Outcome::chosen) return spec;
    return d.name.empty() ? "device: the host's default capture device" : "device: " + d.name;
}

std::unique_ptr<PlaybackSink> open_playback(const std::string &spec, bool virtual_clock,
                                            std::string &error) {
    // Tested before the path case, or the word none would reach the file opener as a name.
    if (spec == "none") return dropped_playback(); // a receive-only station
    if (is_device(spec)) {
        if (!virtual_clock) return open_device_playback(device_name(spec), error);
        return dropped_playback();
    }
    if (spec == "-") return open_stdout_playback(error);
    return open_file_playback(spec, error);
}

} // namespace host

namespace machine {

void install_card(Machine &m, const Sb16::Config &config,
                  std::unique_ptr<host::CaptureSource> capture,
                  std::unique_ptr<host::PlaybackSink> playback) {
    if (!config.present) {
        // No card: an output file is still left behind complete (and empty).
        std::shared_ptr<host::PlaybackSink> sink(std::move(playback));
        // The shared_ptr keeps the sink alive until the hook runs and makes the lambda copyable,
        // which one holding a unique_ptr would not be.
        host::at_exit([sink](int) {
            if (sink) sink->finish();
        });
        return;
    }
    {
        // Creation and attachment happen under one lock, so code that takes m.devices sees either
        // no card or an attached one.
        std::lock_guard lock(m.devices);
        m.card = std::make_unique<Sb16>(config, m, std::move(capture), std::move(playback));
        m.card->attach();
    }
    // The hook keeps a reference to m, so the machine must outlive it. One lock covers both the
    // shut-down and the count, which is read only after the shut-down.
    host::at_exit([&m](int) {
        std::lock_guard lock(m.devices);
        if (!m.card) return;
        m.card->shut_down();
        host::trace("lost-halves", "%llu", (unsigned long long)m.card->lost_halves());
    });
}

} // namespace machine
