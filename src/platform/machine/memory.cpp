/*
 * Backs the arena with one zeroed byte vector and runs a bump heap inside it. allocate() records
 * each block it hands out, and owned() searches those records to tell whether a range lies in
 * memory the program was given.
 */
#include "platform/machine/memory.h"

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
    // With heap_next_ at 0x1D000, a request for 20 bytes gives start 0x1D010, rounded 32 and the
    // next header at 0x1D030.
    std::uint32_t start = heap_next_ + paragraph; // header paragraph first
    std::uint32_t rounded = (nbytes + paragraph - 1) / paragraph * paragraph;
    if (nbytes == 0 || start + rounded > heap_end) return nullptr;
    // The requested size is kept, not the rounded one, so owned() rejects the padding.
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

} // namespace machine
