// Conventional memory: a 1 MiB arena addressed physically (segment x 16 + offset), with
// the DOS heap in it. DMA may touch only blocks the program was given.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace machine {

class Memory {
  public:
    static constexpr std::uint32_t size_bytes = 1u << 20;
    static constexpr std::uint32_t default_heap_start = 0x1D000; // just above the program
    static constexpr std::uint32_t heap_end = 0xA0000;           // top of conventional memory
    static constexpr std::uint32_t wrap_mask = size_bytes - 1;
    static constexpr bool little_endian = std::endian::native == std::endian::little;

    Memory();

    std::uint8_t *base() { return bytes_.data(); }
    bool contains(const void *p) const;
    std::uint32_t physical(const void *p) const; // p must lie in the arena
    void *pointer(std::uint32_t physical_address);

    // The heap hands out paragraph-aligned blocks, each after a one-paragraph header, from
    // low to high memory; freed blocks are never reused. nullptr when it is exhausted.
    void *allocate(std::uint32_t nbytes);
    void set_heap_start(std::uint32_t physical_address); // before the first allocation

    // Is [physical_address, physical_address + nbytes) inside one allocated block?
    bool owned(std::uint32_t physical_address, std::uint32_t nbytes) const;

    // Memory that a device reaches from the clock's thread while the system runs (the DMA
    // buffer) is read and written a unit at a time with relaxed atomic accesses, on both
    // sides, as a bus moves whole bytes and words: a word read while the card overwrites it
    // is the old word or the new one, never undefined. A word at an odd address is two
    // bytes. Addresses wrap at 1 MiB.
    // They are inline: the DMA moves every unit of the sound through them.
    std::uint8_t load_byte(std::uint32_t a) const {
        auto &b = const_cast<std::uint8_t &>(bytes_[a & wrap_mask]);
        return std::atomic_ref<std::uint8_t>(b).load(std::memory_order_relaxed);
    }
    void store_byte(std::uint32_t a, std::uint8_t value) {
        std::atomic_ref<std::uint8_t>(bytes_[a & wrap_mask])
            .store(value, std::memory_order_relaxed);
    }
    std::uint16_t load_word(std::uint32_t a) const { // host byte order
        a &= wrap_mask;
        if (a % 2 == 0) {
            auto *w =
                reinterpret_cast<std::uint16_t *>(const_cast<std::uint8_t *>(bytes_.data() + a));
            return std::atomic_ref<std::uint16_t>(*w).load(std::memory_order_relaxed);
        }
        std::uint8_t first = load_byte(a), second = load_byte(a + 1);
        return little_endian ? std::uint16_t(first | second << 8)
                             : std::uint16_t(first << 8 | second);
    }
    void store_word(std::uint32_t a, std::uint16_t value) {
        a &= wrap_mask;
        if (a % 2 == 0) {
            auto *w = reinterpret_cast<std::uint16_t *>(bytes_.data() + a);
            std::atomic_ref<std::uint16_t>(*w).store(value, std::memory_order_relaxed);
            return;
        }
        std::uint8_t low = std::uint8_t(value), high = std::uint8_t(value >> 8);
        store_byte(a, little_endian ? low : high);
        store_byte(a + 1, little_endian ? high : low);
    }

    // Only the system's thread reaches memory (the virtual clock, where devices run at its
    // waits): a device's run of units may then move as one plain copy.
    void set_one_thread(bool one_thread) { one_thread_ = one_thread; }
    bool one_thread() const { return one_thread_; }

  private:
    struct Block {
        std::uint32_t start, size;
    };
    std::vector<std::uint8_t> bytes_;
    std::vector<Block> blocks_;
    std::uint32_t heap_next_ = default_heap_start;
    bool one_thread_ = false;
};

} // namespace machine
