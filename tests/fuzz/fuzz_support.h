// What the fuzz targets share: a private working directory, whole files, a fresh virtual
// machine, and a check that stops the run (libFuzzer then keeps the input as a crash).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/machine/machine.h"

namespace fuzz {

// Says which rule the input broke and stops at once.
[[noreturn]] inline void broken(const char *rule) {
    std::fprintf(stderr, "fuzz check failed: %s\n", rule);
    std::abort();
}

inline void require(bool ok, const char *rule) {
    if (!ok) broken(rule);
}

// A new directory under $TMPDIR (or /tmp), the working directory from the first call on;
// it is removed with everything in it when the run ends normally.
inline const std::string &private_dir() {
    static const std::string dir = [] {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/mthell-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) broken("a private directory");
        static std::string removed;
        removed = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removed, ignored);
        });
        return pattern;
    }();
    return dir;
}

inline void write_file(const std::string &path, const std::uint8_t *data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    require(bool(out.flush()), "the input is written to its file");
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A new headless machine on the virtual clock as the run's machine. The one it replaces is
// deleted, so that a target that makes one for every input does not leak them.
inline machine::Machine &fresh_machine() {
    static machine::Machine *previous = nullptr;
    machine::Machine::Config config;
    config.clock = machine::Clock::Kind::virtual_time;
    config.headless = true;
    auto made = std::make_unique<machine::Machine>(config);
    machine::Machine *now = made.get();
    machine::install_machine(std::move(made));
    delete previous;
    previous = now;
    return *now;
}

// A key feeder for code that must never wait for a key: such a wait is a fault.
class NoKeys : public machine::KeyFeeder {
  public:
    explicit NoKeys(const char *rule) : rule_(rule) {}
    void at_wait_point() override { broken(rule_); }
    bool exhausted() const override { return false; }

  private:
    const char *rule_;
};

// The mono samples raw signed 16-bit little-endian bytes of interleaved channels give,
// worked out directly: each whole frame its channels' mean, rounded towards zero.
inline std::vector<std::int16_t> mono_of_raw(const std::uint8_t *bytes, std::size_t size,
                                             int channels) {
    std::vector<std::int16_t> mono;
    std::size_t frame = 2 * std::size_t(channels);
    for (std::size_t at = 0; at + frame <= size; at += frame) {
        long sum = 0;
        for (int c = 0; c < channels; ++c) {
            std::size_t i = at + 2 * std::size_t(c);
            sum += std::int16_t(bytes[i] | bytes[i + 1] << 8);
        }
        mono.push_back(std::int16_t(sum / channels));
    }
    return mono;
}

} // namespace fuzz
