// --record: what the card's converter takes in, before its input level and AGC, also
// written to a sound file (format by extension, as --tx) at the card's capture rate, every
// capture transfer one after the other from the first on. The file's date field holds the
// UTC time of its first sample on the run's clock; the file is completed at exit.
#pragma once

#include <memory>
#include <string>

#include "platform/host/audio/audio.h"

namespace host {

// The source, with its samples also recorded to path; nullptr with a one-line reason in
// error when the file cannot be written or its extension is not one it writes.
std::unique_ptr<CaptureSource> record_capture(std::unique_ptr<CaptureSource> source,
                                              const std::string &path, std::string &error);

} // namespace host
