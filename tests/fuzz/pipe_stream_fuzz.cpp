// The stream reader of --rx -, a named pipe or a raw file, on any bytes. The first byte
// says how they are read: below 0x80 as raw signed 16-bit little-endian samples with
// 1 + (byte % 32) interleaved channels at a rate picked by the second byte, else as a
// stream with a header that libsndfile decodes as it comes (no seeking back). The third
// byte varies the lengths of the reads. The rest is the stream, put in a file.
//
// Raw samples come back frame by frame, each frame its channels' mean (rounded towards
// zero), a partial frame at the end dropped, in reads of at most the length asked, at the
// rate given. A header stream gives samples at a positive rate or ends.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/host/audio/sample_stream.h"

namespace {

constexpr int rates_hz[] = {1000, 5000, 8000, 11025, 12000, 44100, 48000, 768000};
constexpr std::size_t most_samples = 1 << 20; // a header stream may expand a lot

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using fuzz::require;
    using Status = host::SampleStream::Status;
    fuzz::private_dir();
    if (size < 3) return 0;
    bool raw = data[0] < 0x80;
    host::RawFormat format;
    if (raw) {
        format.channels = 1 + data[0] % 32;
        format.rate = rates_hz[data[1] % (sizeof rates_hz / sizeof rates_hz[0])];
    }
    unsigned step = data[2];
    const std::uint8_t *stream_bytes = data + 3;
    std::size_t stream_size = size - 3;
    fuzz::write_file("rx.raw", stream_bytes, stream_size);

    std::string error;
    auto stream = host::open_pipe("rx.raw", format, false, error);
    require(stream != nullptr, "a file opens as a stream");
    std::vector<std::int16_t> got, block(1024);
    std::size_t max = 1;
    for (;;) {
        max = (max * 31 + step) % block.size() + 1;
        auto c = stream->read(block.data(), max, -1);
        require(c.status != Status::idle, "a file never leaves a read waiting");
        if (c.status == Status::ended) break;
        require(c.samples <= max, "a read gives at most the samples asked for");
        require(c.rate > 0, "samples come with their rate");
        if (raw) require(c.rate == format.rate, "raw samples come at the rate given");
        got.insert(got.end(), block.begin(), block.begin() + long(c.samples));
        if (!raw && got.size() > most_samples) break;
    }
    if (raw)
        require(got == fuzz::mono_of_raw(stream_bytes, stream_size, format.channels),
                "raw samples are the frames' means, in order, a partial frame dropped");
    return 0;
}
