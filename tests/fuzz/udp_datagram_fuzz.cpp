// UDP datagrams of raw samples as a sender on the network may send them. The first byte
// gives the channels (1 + byte % 32) and the second varies the lengths of the reads; the
// rest is split into datagrams, each a length byte n and then n bytes (fewer at the end).
// Every datagram gives its whole frames as their channels' means (rounded towards zero),
// an odd byte or a partial frame dropped, and they all come out in order through reads of
// at most the length asked.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/host/audio/datagram_samples.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using fuzz::require;
    if (size < 2) return 0;
    int channels = 1 + data[0] % 32;
    unsigned step = data[1];
    std::size_t frame = 2 * std::size_t(channels);
    host::DatagramSamples samples(channels);
    std::vector<std::int16_t> want, got, block(300);
    std::size_t max = 1;
    for (std::size_t at = 2; at < size;) {
        std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        const std::uint8_t *datagram = data + at + 1;
        at += 1 + n;
        require(samples.empty(), "a datagram is taken only when the last one is used up");
        bool whole = samples.put(datagram, n);
        require(whole == (n >= frame), "a datagram is taken when it holds a whole frame");
        std::vector<std::int16_t> mono = fuzz::mono_of_raw(datagram, n, channels);
        want.insert(want.end(), mono.begin(), mono.end());
        while (!samples.empty()) {
            max = (max * 31 + step) % block.size() + 1;
            std::size_t k = samples.take(block.data(), max);
            require(k >= 1 && k <= max, "a read gives 1 to the asked number of samples");
            got.insert(got.end(), block.begin(), block.begin() + long(k));
        }
    }
    require(got == want, "the datagrams' whole frames come out as their means, in order");
    return 0;
}
