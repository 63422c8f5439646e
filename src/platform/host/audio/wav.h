// WAV (and every other format libsndfile reads) as the card's audio ends.
//
// Capture: any rate and channel count; channels are mixed to mono and the rate converted
// to the card's with libsoxr (a file already at the card's rate is handed through sample
// for sample). When the file is used up the card captures silence and the trace says
// rx-end.
//
// Playback: 16-bit mono at the card's playback rate, exactly the samples the card played,
// transfer after transfer. The header is kept up to date as the file grows, and finish()
// completes the file.
#pragma once

#include <memory>
#include <string>

#include "platform/host/audio/audio.h"

namespace host {

// nullptr with a one-line reason in error when the file cannot be opened or read.
std::unique_ptr<CaptureSource> open_wav_capture(const std::string &path, std::string &error);
std::unique_ptr<PlaybackSink> open_wav_playback(const std::string &path, std::string &error);

} // namespace host
