// The card's playback into a sound file: 16-bit mono at the card's playback rate, exactly
// the samples the card played, transfer after transfer. The header is kept up to date as
// the file grows, and finish() completes the file.
#pragma once

#include <memory>
#include <string>

#include "platform/host/audio/audio.h"

namespace host {

// nullptr with a one-line reason in error when the file cannot be written.
std::unique_ptr<PlaybackSink> open_file_playback(const std::string &path, std::string &error);

} // namespace host
