// Host audio devices through SDL: the card's capture source and playback sink on a real
// clock, each behind the queues of sdl_audio_queue.h, and the device list.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/host/audio/audio.h"

namespace host {

// How a choice of host device came out: the device's name, a refusal, or no host audio.
struct DeviceChoice {
    enum class Outcome { chosen, refused, no_audio };
    Outcome outcome = Outcome::chosen;
    std::string name;  // chosen: the device's name as SDL opens it; empty: the host's default
    std::string error; // refused: what is wrong and the devices of that kind, one per line
                       // indented by two spaces; no_audio: why host audio did not start
};

// Picks a capture or playback device as "device:CHOICE" names it. CHOICE empty: the
// host's default. All digits: the N-th device of that kind, from 1, in the order
// --list-devices numbers them. Otherwise the device whose name is CHOICE, else the one
// device whose name contains it in any case. option ("--rx", "--tx", "--speaker") begins
// a refusal's message.
DeviceChoice choose_device(const std::string &choice, bool capture, const std::string &option);

// choice: as choose_device takes it, for --rx and --tx. A choice that picks no device or
// several gives nullptr and error. A device that cannot be opened, or no host audio at
// all, is reported once on stderr and gives silence in, or drops the output; one that
// disappears while in use is reported the same way, and the card runs on.
std::unique_ptr<CaptureSource> open_device_capture(const std::string &choice, std::string &error);
std::unique_ptr<PlaybackSink> open_device_playback(const std::string &choice, std::string &error);

// Prints the capture and playback devices, numbered; returns the exit status.
int list_audio_devices(std::FILE *out);

} // namespace host
