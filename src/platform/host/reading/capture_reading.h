// One capture's reading, for the transcript: a reader at the capture's rate, started anew at
// each capture's start, its lines timed from that start and written as they end. A stretch
// of samples lost on the way (a full ring on the real clock) ends the reader's lines there,
// and a new reader goes on after it, timed as if the lost samples had been read; the trace
// says "transcript-overrun N" each time, standard error once.
#pragma once

#include <cstdint>
#include <memory>

#include "reader/reader.h"
#include "platform/host/reading/sample_ring.h"
#include "platform/host/reading/transcript_output.h"

namespace host::reading {

class CaptureReading : public SampleRing::Handler {
  public:
    explicit CaptureReading(TranscriptOutput &output) : output_(output) {}

    void started(int rate_hz, std::int64_t utc_ns) override;
    void stopped() override; // also at exit: the line in progress ends and is written
    void read(const std::int16_t *samples, std::size_t n) override;
    void lost(std::int64_t samples) override;

  private:
    TranscriptOutput &output_;
    std::unique_ptr<::reader::Reader> reader_; // none between captures
    int rate_ = 0;
    std::int64_t start_ns_ = 0; // the UTC time of the reader's first sample
    std::int64_t fed_ = 0;      // samples the reader was given
    bool told_of_loss_ = false;
};

} // namespace host::reading
