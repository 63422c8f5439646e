// A sound file given to --rx as any file may be: libsndfile opens it or it is refused with
// a reason; an opened one is read through the capture at the card's rate (5000 Hz,
// converted from any other), which gives exactly the samples asked for, and once the file
// is used up says so and gives silence from then on.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/host/audio/sample_stream.h"
#include "platform/host/audio/stream_capture.h"
#include "platform/machine/machine.h"

namespace {

constexpr int card_rate_hz = 5000;
// Compressed formats may hold long runs in few bytes: past this much the rest is not read.
constexpr std::size_t most_samples = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using fuzz::require;
    static bool ready = [] {
        fuzz::private_dir();
        fuzz::fresh_machine(); // the trace's clock
        return true;
    }();
    (void)ready;
    fuzz::write_file("rx", data, size);
    std::string error;
    auto stream = host::open_sound_file("rx", error);
    if (!stream) {
        require(!error.empty(), "a file that is not read says why");
        return 0;
    }
    require(!stream->live(), "a sound file is read as fast as it is asked");
    auto capture = host::pulled_capture(std::move(stream));
    capture->start(card_rate_hz);
    // Reads of changing lengths, as the card's halves and the stream's chunks fall.
    std::vector<std::int16_t> block(5000);
    std::size_t total = 0, n = 1;
    while (!capture->ended() && total < most_samples) {
        n = n * 7 % 4999 + 1;
        std::fill(block.begin(), block.end(), std::int16_t(0x5A5A));
        capture->read(block.data(), n);
        require(std::all_of(block.begin() + long(n), block.end(),
                            [](std::int16_t s) { return s == 0x5A5A; }),
                "a read writes only the samples asked for");
        total += n;
    }
    if (capture->ended()) {
        capture->read(block.data(), block.size());
        require(capture->ended() &&
                    std::all_of(block.begin(), block.end(), [](std::int16_t s) { return s == 0; }),
                "after its end the capture gives silence");
    }
    return 0;
}
