// The card's capture input from a sample stream, in the two ways a stream can meet the
// card's clock.
//
// Pulled: the card takes what it needs when it needs it, and the stream is read then, as
// fast as it comes: every file, and every input on the virtual clock. Samples at the
// card's rate are handed through as they are; any other rate is converted with libsoxr.
// The end of the input is the end of the capture (silence, and rx-end in the trace).
//
// Paced: a live input (a pipe, a named pipe, UDP) on the real clock comes at its sender's
// pace. A thread of its own reads it into the same bounded queue and drift control as a
// capture device has; when it stalls the card captures silence (rx-stall and rx-resume in
// the trace, one warning), and its end is rx-end.
#pragma once

#include <memory>

#include "platform/host/audio/audio.h"
#include "platform/host/audio/sample_stream.h"

namespace host {

// A live input that gives nothing this long is reported; on the virtual clock, once it
// has given samples, such a pause is its end.
constexpr int stream_quiet_ms = 10000;

std::unique_ptr<CaptureSource> pulled_capture(std::unique_ptr<SampleStream> stream);
std::unique_ptr<CaptureSource> paced_capture(std::unique_ptr<SampleStream> stream);

} // namespace host
