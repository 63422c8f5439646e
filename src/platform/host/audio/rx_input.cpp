/*
 * Turns an --rx argument into a capture source in two steps: the argument's form and the raw rate
 * pick the sample stream, then the stream's liveness and the clock pick paced or pulled reading.
 */
#include "platform/host/audio/rx_input.h"

#include <sys/stat.h>

#include "platform/host/audio/stream_capture.h"

namespace host {

std::unique_ptr<CaptureSource> open_rx_input(const std::string &spec, const std::string &raw_rate,
                                             bool virtual_clock, std::string &error) {
    RawFormat format;
    if (!raw_rate.empty() && !parse_raw_format(raw_rate, format, error)) return nullptr;
    std::unique_ptr<SampleStream> stream;
    struct stat st{};
    // A failed stat leaves is_fifo false, so a missing path goes on to an opener.
    bool is_fifo = ::stat(spec.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    if (spec == "udp" || spec.rfind("udp:", 0) == 0)
        stream = open_udp(spec, format, error);
    else if (spec == "-" || is_fifo || format.rate)
        stream = open_pipe(spec, format, !virtual_clock, error);
    else
        stream = open_sound_file(spec, error);
    if (!stream) return nullptr;
    if (stream->live() && !virtual_clock) return paced_capture(std::move(stream));
    return pulled_capture(std::move(stream));
}

} // namespace host
