/*
 * Feeds captured samples to a reader and writes the lines it yields against that reader's start
 * time and rate; with no reader, samples are ignored.
 */
#include "platform/host/reading/capture_reading.h"

#include <cstdio>

#include "platform/host/base/trace.h"

namespace host::reading {

void CaptureReading::started(int rate_hz, std::int64_t utc_ns) {
    // Must come first: the old reader's last lines are written with the start_ns_ and rate_ still
    // held here.
    stopped();
    reader_ = std::make_unique<::reader::Reader>(rate_hz);
    rate_ = rate_hz;
    start_ns_ = utc_ns;
    fed_ = 0;
}

void CaptureReading::stopped() {
    if (!reader_) return;
    reader_->finish();
    output_.write(reader_->take_lines(), start_ns_, rate_);
    reader_.reset();
}

void CaptureReading::read(const std::int16_t *samples, std::size_t n) {
    if (!reader_) return;
    reader_->feed(samples, n);
    fed_ += std::int64_t(n);
    std::vector<::reader::Line> lines = reader_->take_lines();
    if (!lines.empty()) output_.write(lines, start_ns_, rate_);
}

void CaptureReading::lost(std::int64_t samples) {
    trace("transcript-overrun", "%lld", (long long)samples);
    if (!told_of_loss_)
        std::fprintf(stderr,
                     "mthell: --transcript: the reader fell behind the capture and %lld samples "
                     "went unread; it goes on after them\n",
                     (long long)samples);
    told_of_loss_ = true;
    if (!reader_) return;
    // With 10000 samples fed and 5000 lost at 5000 a second, the new reader starts 3 s after the
    // old one.
    started(rate_, start_ns_ + sample_offset_ns(fed_ + samples, rate_));
}

} // namespace host::reading
