// The --rx inputs that are not the demo or a device: a sound file, standard input ("-"),
// a named pipe, a raw file, or UDP ("udp[:[ADDRESS:]PORT]"), read pulled or paced as
// stream_capture.h tells.
#pragma once

#include <memory>
#include <string>

#include "platform/host/audio/audio.h"

namespace host {

// raw_rate is --rx-rate ("" for none: a file or pipe carries a header; UDP is 48000 Hz
// mono). nullptr with a one-line reason in error when the input cannot be opened.
std::unique_ptr<CaptureSource> open_rx_input(const std::string &spec, const std::string &raw_rate,
                                             bool virtual_clock, std::string &error);

} // namespace host
