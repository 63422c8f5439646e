// Host audio devices through SDL: the card's capture source and playback sink on a real
// clock, each behind the queues of sdl_audio_queue.h, and the device list.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/host/audio/audio.h"

namespace host {

// name empty: the host's default device; otherwise the device of that name as
// --list-devices shows it (or the one whose name contains it). A device that cannot be
// opened is reported once on stderr and gives silence in, or drops the output; one that
// disappears while in use is reported the same way, and the card runs on.
std::unique_ptr<CaptureSource> open_device_capture(const std::string &name, std::string &error);
std::unique_ptr<PlaybackSink> open_device_playback(const std::string &name, std::string &error);

// Prints the capture and playback devices; returns the exit status.
int list_audio_devices(std::FILE *out);

// Finds a device by name, exactly or by a unique part of it. Empty: none named.
std::string find_device(const std::string &name, bool capture, std::string &error);

} // namespace host
