// --json FILE|-: the station's events as JSON Lines, one object a line, each written whole
// and at once, so that a program following the file never sees half an event. The file is
// appended to; "-" is standard output. A write that fails says so once on standard error and
// the rest is not written (the run ends with status 4); a reader of standard output that goes
// away ends the output, not the run.
#pragma once

#include <memory>
#include <string>

#include "platform/host/outputs/sink.h"

namespace host::outputs {

// nullptr, with the reason in error, when the file cannot be opened.
std::shared_ptr<Sink> open_json_file(const std::string &path, std::string &error);

} // namespace host::outputs
