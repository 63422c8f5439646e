// A sound file (WAV and every other format libsndfile reads) as the card's capture input: any rate and channel count; channels are mixed to mono and the rate converted
// to the card's with libsoxr (a file already at the card's rate is handed through sample
// for sample). When the file is used up the card captures silence and the trace says
// rx-end.
#pragma once

#include <memory>
#include <string>

#include "platform/host/audio/audio.h"

namespace host {

// nullptr with a one-line reason in error when the file cannot be opened or read.
std::unique_ptr<CaptureSource> open_wav_capture(const std::string &path, std::string &error);

} // namespace host
