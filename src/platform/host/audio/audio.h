// What the sound card's converters are connected to: a capture source and a playback
// sink, both at the card's programmed rate. Backends: sound files, streams (pipes, UDP),
// host audio devices, the demo, or nothing (silence in, output dropped).
#pragma once

#include <memory>
#include <string>

#include "platform/machine/audio_ports.h"

namespace host {

using machine::CaptureSource;
using machine::PlaybackSink;

// Silence in, and output dropped: where no device is used (the virtual clock) or one could
// not be opened.
std::unique_ptr<CaptureSource> silent_capture();
std::unique_ptr<PlaybackSink> dropped_playback();

} // namespace host
