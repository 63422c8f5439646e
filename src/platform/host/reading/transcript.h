// --transcript and --watch: a tap on the card's capture, as --record is (before the card's
// input level and AGC), that reads the received MT-Hell and CW and writes its lines. Each
// capture gets a reader of its own at that capture's rate; the capture's stop and the run's
// exit end its lines, so the last is never lost. A line's time is the run's clock when its
// capture started, plus its first column's (or CW element's) place in the capture.
//
// On the virtual clock the reader runs in the capture's reads, so the same run gives the
// same transcript byte for byte. On the real clock the reads only copy the samples into a
// bounded ring, and a thread of its own ("transcript") reads them about every 100 ms; a
// stretch lost when the ring was full ends the reader's lines, a new reader starts after it,
// and the trace says "transcript-overrun N" (standard error says so once).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/audio/audio.h"

namespace host::reading {

// The source, with its samples also read; path as TranscriptOutput::open takes it (empty:
// no file, the watches only). nullptr with a one-line reason in error when the file cannot
// be opened.
std::unique_ptr<CaptureSource> transcript_capture(std::unique_ptr<CaptureSource> source,
                                                  const std::string &path,
                                                  const std::vector<std::string> &watches,
                                                  bool virtual_clock, std::string &error);

} // namespace host::reading
