#include "platform/machine/memory.h"

#include <atomic>
#include <bit>
#include <stdexcept>

namespace machine {

constexpr std::uint32_t paragraph = 16;

Memory::Memory() : bytes_(size_bytes, 0) {}

bool Memory::contains(const void *p) const {
    auto *b = static_cast<const std::uint8_t *>(p);
    return b >= bytes_.data() && b < bytes_.data() + size_bytes;
}

std::uint32_t Memory::physical(const void *p) const {
    if (!contains(p)) throw std::logic_error("memory: pointer outside the arena");
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t *>(p) - bytes_.data());
}

void *Memory::pointer(std::uint32_t physical_address) {
    return bytes_.data() + (physical_address & (size_bytes - 1));
}

void *Memory::allocate(std::uint32_t nbytes) {
    std::uint32_t start = heap_next_ + paragraph; // header paragraph first
    std::uint32_t rounded = (nbytes + paragraph - 1) / paragraph * paragraph;
    if (nbytes == 0 || start + rounded > heap_end) return nullptr;
    blocks_.push_back(Block{start, nbytes});
    heap_next_ = start + rounded;
    return bytes_.data() + start;
}

void Memory::set_heap_start(std::uint32_t physical_address) {
    heap_next_ = physical_address / paragraph * paragraph;
}

bool Memory::owned(std::uint32_t physical_address, std::uint32_t nbytes) const {
    for (const Block &b : blocks_)
        if (physical_address >= b.start &&
            std::uint64_t(physical_address) + nbytes <= std::uint64_t(b.start) + b.size)
            return true;
    return false;
}

namespace {
constexpr std::uint32_t wrap_mask = Memory::size_bytes - 1;
constexpr bool little_endian = std::endian::native == std::endian::little;
} // namespace

std::uint8_t Memory::load_byte(std::uint32_t a) const {
    auto &b = const_cast<std::uint8_t &>(bytes_[a & wrap_mask]);
    return std::atomic_ref<std::uint8_t>(b).load(std::memory_order_relaxed);
}

void Memory::store_byte(std::uint32_t a, std::uint8_t value) {
    std::atomic_ref<std::uint8_t>(bytes_[a & wrap_mask]).store(value, std::memory_order_relaxed);
}

std::uint16_t Memory::load_word(std::uint32_t a) const {
    a &= wrap_mask;
    if (a % 2 == 0) {
        auto *w = reinterpret_cast<std::uint16_t *>(const_cast<std::uint8_t *>(bytes_.data() + a));
        return std::atomic_ref<std::uint16_t>(*w).load(std::memory_order_relaxed);
    }
    std::uint8_t first = load_byte(a), second = load_byte(a + 1);
    return little_endian ? std::uint16_t(first | second << 8) : std::uint16_t(first << 8 | second);
}

void Memory::store_word(std::uint32_t a, std::uint16_t value) {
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

} // namespace machine
