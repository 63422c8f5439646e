/*
 * Turns the reader's lines into dated text and hands each one to the output file, the run's events
 * and the watches. Times stay in integer nanoseconds, counted from the capture's start by sample
 * position, and only the printed time is cut to whole seconds. One mutex covers opening, writing
 * and closing, so captures that write at once cannot mix their lines.
 */
#include "platform/host/reading/transcript_output.h"

#include <cmath>

#include "platform/host/outputs/events.h"
#include "platform/host/base/run_time.h"

namespace host::reading {

namespace {
constexpr std::int64_t ns_per_second = 1'000'000'000;
}

// At 48000 Hz, sample 72000 gives 1 whole second plus 24000 * 1e9 / 48000, so 1,500,000,000 ns.
// rate_hz must not be zero.
std::int64_t sample_offset_ns(std::int64_t n, int rate_hz) {
    // In two parts, so that a long capture's count times a billion never overflows.
    return n / rate_hz * ns_per_second + n % rate_hz * ns_per_second / rate_hz;
}

std::int64_t sample_utc_seconds(std::int64_t utc_ns, std::int64_t first_sample, int rate_hz) {
    std::int64_t ns = utc_ns + sample_offset_ns(first_sample, rate_hz);
    // Rounds down before 1970 too: -1 ns gives second -1, where plain division would give 0.
    return ns >= 0 ? ns / ns_per_second : -((-ns + ns_per_second - 1) / ns_per_second);
}

std::string transcript_line(std::int64_t utc_seconds, const ::reader::Line &line) {
    return iso_utc(utc_seconds) + " " + ::reader::speed_name(line.speed) + " " +
           std::to_string(std::lround(line.centre_hz)) + " " + line.text;
}

bool TranscriptOutput::open(const std::string &path, const Watches &watches, std::string &error) {
    std::lock_guard lock(mutex_);
    watches_ = watches;
    return path.empty() || file_.open("--transcript", path, error);
}

void TranscriptOutput::close() {
    std::lock_guard lock(mutex_);
    file_.close();
}

void TranscriptOutput::write(const std::vector<::reader::Line> &lines, std::int64_t utc_ns,
                             int rate_hz) {
    std::lock_guard lock(mutex_);
    for (const ::reader::Line &line : lines) {
        std::int64_t line_ns = utc_ns + sample_offset_ns(line.first_sample, rate_hz);
        std::string text =
            transcript_line(sample_utc_seconds(utc_ns, line.first_sample, rate_hz), line);
        file_.write(text);
        outputs::line_read(line_ns, utc_ns + sample_offset_ns(line.last_sample, rate_hz), line);
        watches_.tell(line.text, text);
    }
}

} // namespace host::reading
